import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { SettingsDialogService } from '../../frame';
import { McpWarningOverlay } from './mcp-warning-overlay.component';

afterEach(() => TestBed.resetTestingModule());

/** The popover of a Slack node's badge, opened; without `settingsBuilt` the settings window is a placeholder. */
function openPopover(settingsBuilt: boolean) {
  TestBed.configureTestingModule({
    providers: settingsBuilt ? [] : [{ provide: SettingsDialogService, useValue: { available: false } }],
  });
  const fixture = TestBed.createComponent(McpWarningOverlay);
  fixture.componentRef.setInput('overlay', {
    nodeId: 'n1',
    rect: { x: 10, y: 10, w: 220, h: 80 },
    warning: '"Slack" is missing credentials.',
    presetId: 'slack',
  });
  const configured: (string | null)[] = [];
  fixture.componentInstance.configure.subscribe((id) => configured.push(id));
  fixture.detectChanges();
  const el = fixture.nativeElement as HTMLElement;
  el.querySelector<HTMLButtonElement>('.zelkor-badge')!.click();
  fixture.detectChanges();
  return { fixture, el, configured, action: el.querySelector<HTMLButtonElement>('.zelkor-popover__action')! };
}

describe('tool-server warning popover', () => {
  it('"Configure in Settings" is disabled with "Not available yet" while the settings window is not built', () => {
    const { action, configured } = openPopover(false);
    expect([action.textContent!.trim(), action.disabled, action.title]).toEqual([
      'Configure in Settings - Integrations',
      true,
      'Not available yet',
    ]);
    action.click();
    expect(configured).toEqual([]);
  });

  it('with a settings window it asks for the preset\u2019s page and closes the popover', () => {
    const { fixture, el, action, configured } = openPopover(true);
    expect([action.disabled, action.hasAttribute('title')]).toEqual([false, false]);
    action.click();
    fixture.detectChanges();
    expect(configured).toEqual(['slack']);
    expect(el.querySelector('.zelkor-popover')).toBeNull();
  });
});
