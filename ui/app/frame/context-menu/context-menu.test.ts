import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import type { MenuEntry } from '../actions/action.types';
import { ContextMenu } from './context-menu.component';

@Component({
  imports: [ContextMenu],
  template: `<app-context-menu [at]="{ x: 10, y: 20 }" [items]="items" (closed)="log.push('closed')" />
    <p class="outside">x</p>`,
})
class Host {
  readonly log: string[] = [];
  readonly items: MenuEntry[] = [
    { label: 'Run', icon: 'ti ti-play', run: () => this.log.push('run') },
    { separator: true },
    { label: 'Off', icon: 'ti ti-x', disabled: true, run: () => this.log.push('off') },
  ];
}

function render() {
  const fixture = TestBed.createComponent(Host);
  fixture.detectChanges();
  const el = fixture.nativeElement as HTMLElement;
  return { host: fixture.componentInstance, el, items: [...el.querySelectorAll<HTMLButtonElement>('.zelkor-context-menu__item')] };
}

const press = (target: Element) => target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));

afterEach(() => TestBed.resetTestingModule());

describe('app-context-menu', () => {
  it('shows the items at the point, with a disabled one not clickable, and runs a chosen one after closing', () => {
    const { host, el, items } = render();
    const menu = el.querySelector<HTMLElement>('.zelkor-context-menu')!;
    expect([menu.style.left, menu.style.top]).toEqual(['10px', '20px']);
    expect(el.querySelectorAll('[role="separator"]')).toHaveLength(1);
    expect(items.map((b) => [b.textContent?.trim(), b.disabled])).toEqual([
      ['Run', false],
      ['Off', true],
    ]);
    items[0]!.click();
    expect(host.log).toEqual(['closed', 'run']);
  });

  it('a press inside keeps it open, a press anywhere else closes it', () => {
    const { host, el, items } = render();
    press(items[0]!);
    expect(host.log).toEqual([]);
    press(el.querySelector('.outside')!);
    expect(host.log).toEqual(['closed']);
  });
});
