import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { SettingsDialogService, ToastService } from '../../frame';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { SETTINGS_WORKSPACE, provideSettingsSlot, type SettingsWorkspace } from '../settings-workspace';
import { SettingsService } from '../settings.service';
import { SettingsDialog } from './settings-dialog.component';

@Component({ selector: 'app-test-icon', template: '' })
class Icon {}

@Component({ selector: 'app-test-deployments', template: 'Deployments section' })
class DeploymentsSection {}

@Component({ selector: 'app-test-aws', template: 'AWS panel' })
class AwsPanel {}

const binding = <T>(value: T) => ({ get: () => value, set: (v: T) => void (value = v) });
const workspace: SettingsWorkspace = {
  canvas: {
    gridVisible: binding(true),
    gridSnap: binding(true),
    minimapVisible: binding(true),
    minimapAnchor: binding('bottom-right'),
    minimapAnchors: ['top-left', 'top-right', 'bottom-left', 'bottom-right'],
  },
  signedIn: () => false,
  cloudIcon: Icon,
  integrations: {
    presets: [
      {
        id: 'email',
        label: 'Email',
        description: '',
        icon: 'ti ti-mail',
        transportClass: 'local',
        envSchema: [{ name: 'EMAIL_PASS', label: 'Password', secret: true }],
      },
    ],
    tooltips: { remote: 'r', oauth: 'o', local: 'l' },
    oauthIcon: 'ti ti-key',
    localIcon: 'ti ti-device-desktop',
  },
};

function start(host: FakeHostBridge) {
  host.handle('has_provider_key', false).handle('has_secret', false);
  TestBed.configureTestingModule({
    providers: [
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      provideFakeHostBridge(host),
      { provide: SETTINGS_WORKSPACE, useValue: workspace },
    ],
  });
  const dialog = TestBed.createComponent(SettingsDialog).componentInstance;
  const toasts = () =>
    TestBed.inject(ToastService)
      .entries()
      .map((t) => [t.summary, t.detail, t.severity]);
  return { dialog, toasts };
}

afterEach(() => TestBed.resetTestingModule());

describe('key and credential writes of the settings window', () => {
  it.each([
    ['a key', 'sk-1', ['Key saved', 'OpenAI', 'success']],
    ['an emptied field', '', ['Key removed', 'OpenAI', 'success']],
  ])('saving %s reports it and drops the pending entry', async (_label, typed, toast) => {
    const host = new FakeHostBridge().handle('set_provider_key', null);
    const { dialog, toasts } = start(host);
    dialog.onKeyInput('openai', { target: { value: typed } } as unknown as Event);
    await dialog.saveKey('openai', 'OpenAI');
    expect(host.calls.find((c) => c.command === 'set_provider_key')?.args).toEqual({ provider: 'openai', key: typed });
    expect([dialog.draftOf('openai'), toasts()]).toEqual([undefined, [toast]]);
  });

  it('a refused write shows the host sentence and keeps the pending entry', async () => {
    const host = new FakeHostBridge().fail('set_provider_key', 'The keychain is locked.');
    const { dialog, toasts } = start(host);
    dialog.onKeyInput('openai', { target: { value: 'sk-1' } } as unknown as Event);
    await dialog.saveKey('openai', 'OpenAI');
    expect([dialog.draftOf('openai'), toasts()]).toEqual(['sk-1', [['Could not save key', 'The keychain is locked.', 'error']]]);
    await dialog.clearKey('openai', 'OpenAI');
    expect(toasts().at(-1)).toEqual(['Could not remove key', 'The keychain is locked.', 'error']);
    expect(dialog.draftOf('openai')).toBe('sk-1');
  });

  it('nothing pending saves nothing', async () => {
    const host = new FakeHostBridge();
    const { dialog, toasts } = start(host);
    await dialog.saveKey('openai', 'OpenAI');
    await dialog.saveDecisionKey();
    expect(host.calls.filter((c) => c.command.startsWith('set_'))).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it('preset credentials go to the preset scope with their own toasts', async () => {
    const host = new FakeHostBridge().handle('set_secret', null);
    const { dialog, toasts } = start(host);
    const email = workspace.integrations.presets[0]!;
    dialog.onPresetInput(email, 'EMAIL_PASS', { target: { value: 'app-pass' } } as unknown as Event);
    await dialog.savePresetSecret(email, 'EMAIL_PASS');
    await dialog.clearPresetSecret(email, 'EMAIL_PASS');
    expect(host.calls.filter((c) => c.command === 'set_secret').map((c) => c.args)).toEqual([
      { key: 'mcp:preset:email:EMAIL_PASS', value: 'app-pass' },
      { key: 'mcp:preset:email:EMAIL_PASS', value: '' },
    ]);
    expect(toasts()).toEqual([
      ['Credential saved', 'Email', 'success'],
      ['Credential removed', 'Email', 'success'],
    ]);
    expect(dialog.presetDraft(email, 'EMAIL_PASS')).toBeUndefined();
  });

  it('a blank decision model stores the default one', () => {
    const { dialog } = start(new FakeHostBridge());
    dialog.commitDecisionModel({ target: { value: '  tovik-1.13.0 ' } } as unknown as Event);
    expect(dialog.settings.decisionModel()).toBe('tovik-1.13.0');
    dialog.commitDecisionModel({ target: { value: '   ' } } as unknown as Event);
    expect(dialog.settings.decisionModel()).toBe('tovik-latest');
  });
});

describe('the slider of a ranged setting', () => {
  // A browser snaps a range input's value to the steps counted from its minimum as soon as it is set, so the bounds
  // and step must be in place first: set before them, 2 on the 0.25..3 slider became 2.25 (the default step is 1).
  it.each([2, 0.25, 2.75, 3])('gets its bounds and step before the stored value %s', (value) => {
    TestBed.configureTestingModule({
      providers: [
        { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
        provideFakeHostBridge(new FakeHostBridge().handle('has_provider_key', false).handle('has_secret', false)),
        { provide: SETTINGS_WORKSPACE, useValue: workspace },
      ],
    });
    TestBed.inject(SettingsService).setZoomSensitivity(value);
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!;
    const seen: (string | null)[][] = [];
    Object.defineProperty(HTMLInputElement.prototype, 'value', {
      ...setter,
      set(this: HTMLInputElement, next: string) {
        if (this.type === 'range') seen.push([this.getAttribute('min'), this.getAttribute('max'), this.getAttribute('step'), String(next)]);
        setter.set!.call(this, next);
      },
    });
    try {
      const fixture = TestBed.createComponent(SettingsDialog);
      TestBed.inject(SettingsDialogService).open('canvas');
      fixture.detectChanges();
      const slider = (fixture.nativeElement as HTMLElement).querySelector<HTMLInputElement>('#zoom-sensitivity-control')!;
      expect(seen).toEqual([['0.25', '3', '0.25', String(value)]]);
      expect([slider.value, slider.nextElementSibling?.textContent]).toEqual([String(value), String(value)]);
    } finally {
      Object.defineProperty(HTMLInputElement.prototype, 'value', setter);
    }
  });
});

describe('the cloud page places', () => {
  function cloudPage(slots: boolean) {
    TestBed.configureTestingModule({
      providers: [
        { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
        provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
        { provide: SETTINGS_WORKSPACE, useValue: workspace },
        ...(slots ? [provideSettingsSlot('deployments', DeploymentsSection), provideSettingsSlot('aws-deployment', AwsPanel)] : []),
      ],
    });
    const fixture = TestBed.createComponent(SettingsDialog);
    TestBed.inject(SettingsDialogService).open('cloud');
    fixture.detectChanges();
    const text = () => {
      fixture.detectChanges();
      return (fixture.nativeElement as HTMLElement).querySelector('.zelkor-settings__content')!.textContent!.replace(/\s+/g, ' ');
    };
    return { text, settings: TestBed.inject(SettingsService) };
  }

  it('say "Not available yet" until a section registers', () => {
    expect(cloudPage(false).text()).toContain('Not available yet');
  });

  it('show the registered sections, the AWS panel only while AWS is the chosen provider', () => {
    const { text, settings } = cloudPage(true);
    expect([text().includes('Deployments section'), text().includes('AWS panel'), text().includes('Not available yet')]).toEqual([
      true,
      false,
      false,
    ]);
    settings.cloudProvider.set('aws');
    expect(text()).toContain('AWS panel');
  });
});
