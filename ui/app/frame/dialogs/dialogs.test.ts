import { Component, type Type } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOCAL_STORAGE } from '../../shell';
import { MemoryStorage } from '../../shell/testing';
import { ConfirmDialogService } from '../confirm/confirm-dialog.service';
import {
  CommandPaletteService,
  PanelExpandService,
  SettingsDialogService,
  VersionHistoryDialogService,
  isPanelId,
} from './dialog-state.service';
import { DialogOutlet, provideDialog, provideLazyDialog } from './dialog-outlet';
import { ExpandedPanelDialog } from './expanded-panel-dialog.component';

let storage: MemoryStorage;
const useStorage = () => TestBed.configureTestingModule({ providers: [{ provide: LOCAL_STORAGE, useValue: storage }] });
/** A new page over the same local storage. */
function restart(): void {
  TestBed.resetTestingModule();
  useStorage();
}
beforeEach(() => {
  storage = new MemoryStorage();
  useStorage();
});
afterEach(() => TestBed.resetTestingModule());

describe('dialog state services', () => {
  it('settings reopen on the last page; close clears only the anchor', () => {
    const dialog = TestBed.inject(SettingsDialogService);
    dialog.open('cloud');
    dialog.close();
    dialog.open();
    expect([dialog.visible(), dialog.activePageId(), dialog.anchorId()]).toEqual([true, 'cloud', null]);
    dialog.open('api-keys', 'key-openai');
    dialog.close();
    expect([dialog.visible(), dialog.activePageId(), dialog.anchorId()]).toEqual([false, 'api-keys', null]);
  });

  it('the builder mode survives a restart; a bad stored mode gives plan', () => {
    TestBed.inject(CommandPaletteService).setMode('agent');
    restart();
    expect(TestBed.inject(CommandPaletteService).mode()).toBe('agent');
    storage.setItem('zelkor.layout.builderMode', '"chaos"');
    restart();
    expect(TestBed.inject(CommandPaletteService).mode()).toBe('plan');
  });

  it('version history keeps its subject while open and clears it on close', () => {
    const history = TestBed.inject(VersionHistoryDialogService);
    history.open('wf-1');
    expect([history.visible(), history.workflowId()]).toEqual([true, 'wf-1']);
    history.close();
    expect([history.visible(), history.workflowId()]).toEqual([false, null]);
  });

  it('at most one panel is expanded; toggle flips it; unknown ids are refused', () => {
    const expand = TestBed.inject(PanelExpandService);
    expand.open('prompt');
    expand.open('properties');
    expect([expand.expanded(), expand.isOpen('prompt'), expand.anyOpen()]).toEqual(['properties', false, true]);
    expand.toggle('properties');
    expect(expand.expanded()).toBeNull();
    expand.open('agents');
    expect(expand.expanded()).toBeNull();
    expect(['prompt', 'properties', 'evals', 'usage', 'runs'].map(isPanelId)).toEqual([true, true, true, true, false]);
  });
});

@Component({
  imports: [ExpandedPanelDialog],
  template: `<app-expanded-panel-dialog panelId="evals" title="Evals" [blockClose]="blocked"><p>body</p></app-expanded-panel-dialog>`,
})
class Host {
  blocked = false;
}

describe('app-expanded-panel-dialog', () => {
  function render(blocked = false) {
    const fixture = TestBed.createComponent(Host);
    fixture.componentInstance.blocked = blocked;
    const expand = TestBed.inject(PanelExpandService);
    expand.open('evals');
    fixture.detectChanges();
    const escape = () => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      fixture.detectChanges();
    };
    return { fixture, expand, el: fixture.nativeElement as HTMLElement, escape };
  }

  it('shows while its panel is expanded and closes on Escape or a backdrop click', () => {
    const { fixture, expand, el, escape } = render();
    expect(el.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Evals');
    escape();
    expect(expand.expanded()).toBeNull();
    expand.open('evals');
    fixture.detectChanges();
    (el.querySelector('.zelkor-modal__backdrop') as HTMLElement).click();
    expect(expand.expanded()).toBeNull();
  });

  it('while blocked only the close button closes it', () => {
    const { fixture, expand, el, escape } = render(true);
    escape();
    (el.querySelector('.zelkor-modal__backdrop') as HTMLElement).click();
    expect(expand.expanded()).toBe('evals');
    (el.querySelector('[aria-label="Close"]') as HTMLButtonElement).click();
    fixture.detectChanges();
    expect(expand.expanded()).toBeNull();
  });

  it('with a confirm question open, Escape leaves the view open', () => {
    const { expand, escape } = render();
    void TestBed.inject(ConfirmDialogService).confirm({ title: 'Sure?', message: '' });
    escape();
    expect(expand.expanded()).toBe('evals');
  });
});

@Component({ selector: 'app-eager-dialog', template: '<p class="eager">eager</p>' })
class EagerDialog {}

@Component({ selector: 'app-lazy-dialog', template: '<p class="lazy">lazy</p>' })
class LazyDialog {}

describe('app-dialogs', () => {
  it('shows an eager dialog at once and a lazy one in its place once its code has loaded after the first render', async () => {
    let release: (component: Type<unknown>) => void = () => undefined;
    const loads: string[] = [];
    TestBed.configureTestingModule({
      providers: [
        provideLazyDialog(() => {
          loads.push('lazy');
          return new Promise((resolve) => (release = resolve));
        }),
        provideLazyDialog(() => {
          loads.push('broken');
          return Promise.reject(new Error('chunk failed'));
        }),
        provideDialog(EagerDialog),
      ],
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fixture = TestBed.createComponent(DialogOutlet);
    const el = fixture.nativeElement as HTMLElement;
    fixture.detectChanges();
    expect(el.querySelector('.eager')).not.toBeNull();
    expect(el.querySelector('.lazy')).toBeNull();

    await fixture.whenStable();
    expect(loads).toEqual(['lazy', 'broken']);
    release(LazyDialog);
    await fixture.whenStable();
    fixture.detectChanges();
    // In registration order, and a dialog whose code failed to load leaves the others standing.
    expect([...el.querySelectorAll('p')].map((p) => p.className)).toEqual(['lazy', 'eager']);
    expect(errors).toHaveBeenCalledWith(expect.objectContaining({ message: 'chunk failed' }));
    errors.mockRestore();
  });
});
