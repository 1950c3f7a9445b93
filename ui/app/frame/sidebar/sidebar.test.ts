import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { provideFrameActions } from '../actions/frame.actions';
import { PanelLayoutService } from '../panels/panel-layout.service';
import { SidePanelRegistry, provideSidePanel } from './side-panels';
import { Sidebar } from './sidebar.component';

@Component({ selector: 'app-test-palette', template: `<p class="agents-pane">palette</p>` })
class PalettePane {}

@Component({ imports: [Sidebar], template: `<app-sidebar side="left" />` })
class Host {}

beforeEach(() => {
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      provideFrameActions(),
      provideSidePanel('agents', PalettePane),
    ],
  });
});
afterEach(() => {
  TestBed.resetTestingModule();
});

function render() {
  const fixture = TestBed.createComponent(Host);
  fixture.detectChanges();
  const el = fixture.nativeElement as HTMLElement;
  const sidebar = fixture.debugElement.children[0].componentInstance as Sidebar;
  return { fixture, el, sidebar, panels: TestBed.inject(PanelLayoutService) };
}

describe('app-sidebar', () => {
  it('refuses a second pane for one tab', () => {
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({ providers: [provideSidePanel('agents', PalettePane), provideSidePanel('agents', Host)] });
    expect(() => TestBed.inject(SidePanelRegistry)).toThrow('The side-panel tab "agents" has two panes.');
  });

  it('renders the registered pane, and the icon and label for a tab without one', () => {
    const { fixture, el, sidebar } = render();
    expect(el.querySelector('[data-pane-id="agents"] .agents-pane')?.textContent).toBe('palette');
    sidebar.setActive('runs');
    fixture.detectChanges();
    expect((el.querySelector('[data-pane-id="agents"]') as HTMLElement).hidden).toBe(true);
    expect(el.querySelector('[data-pane-id="runs"] .zelkor-sidebar__empty')?.textContent?.trim()).toBe('Runs');
  });

  it('makes a pane the first time its tab is shown and keeps it, with its state, when another tab is shown', () => {
    const { fixture, el, sidebar } = render();
    sidebar.setActive('runs');
    fixture.detectChanges();
    const pane = el.querySelector('[data-pane-id="runs"]')!;
    expect(el.querySelector('[data-pane-id="workflows"]')?.childElementCount).toBe(0);
    expect(pane.querySelector('.zelkor-sidebar__empty')).not.toBeNull();
    const made = pane.firstElementChild;
    sidebar.setActive('agents');
    fixture.detectChanges();
    sidebar.setActive('runs');
    fixture.detectChanges();
    expect(pane.firstElementChild).toBe(made);
  });

  it('the context menu moves a tab to the other side and closes one unless it is the last', () => {
    const { fixture, el, sidebar, panels } = render();
    const runs = panels.tabs().find((t) => t.id === 'runs')!;
    sidebar.onTabContextMenu(new MouseEvent('contextmenu'), runs);
    expect(sidebar.tabContextMenuItems().map((i) => [i.label, i.disabled])).toEqual([
      ['Move to Right', false],
      ['Close', false],
    ]);
    fixture.detectChanges();
    el.querySelector<HTMLButtonElement>('app-context-menu .zelkor-context-menu__item')!.click();
    expect(panels.rightTabs().map((t) => t.id)).toEqual(['prompt', 'properties', 'runs']);
    expect(panels.activeRight()).toBe('runs');
    expect(sidebar.contextTab()).toBeNull();
  });

  it('a middle click closes a tab, but never the only shown tab of the side', () => {
    const { sidebar, panels } = render();
    const middle = new MouseEvent('auxclick', { button: 1, cancelable: true });
    for (const id of ['workflows', 'runs', 'agents'])
      sidebar.onTabAuxClick(
        middle,
        panels.tabs().find((t) => t.id === id)!,
      );
    expect(panels.leftTabs().map((t) => t.id)).toEqual(['agents']);
    expect(middle.defaultPrevented).toBe(true);
  });

  it('collapses and expands without touching the stored width; an empty side draws collapsed', () => {
    const { fixture, el, sidebar, panels } = render();
    sidebar.toggleCollapse();
    fixture.detectChanges();
    expect([panels.collapsedLeft(), panels.leftWidth(), el.querySelector('.zelkor-sidebar__tabs')]).toEqual([true, 320, null]);
    expect(el.querySelector('.zelkor-sidebar__collapse')?.getAttribute('title')).toBe('Expand panel');
    sidebar.toggleCollapse();
    expect(panels.collapsedLeft()).toBe(false);
    for (const id of ['agents', 'workflows', 'runs', 'skills', 'connections']) panels.moveTab(id, 'right');
    expect(sidebar.collapsed()).toBe(true);
  });

  it('a press on the collapse button does not start a resize', () => {
    const { el, sidebar } = render();
    const button = el.querySelector('.zelkor-sidebar__collapse') as HTMLElement;
    const press = new PointerEvent('pointerdown', { bubbles: true, cancelable: true });
    Object.defineProperty(press, 'target', { value: button });
    sidebar.onResizeStart(press);
    expect(sidebar.resizing()).toBe(false);
    expect(press.defaultPrevented).toBe(false);
  });
});
