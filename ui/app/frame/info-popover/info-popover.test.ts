import { Component } from '@angular/core';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { INFO_POPOVER_HIDE_MS, InfoPopover } from './info-popover.component';

@Component({
  imports: [InfoPopover],
  template: `<div class="row" (click)="rowClicks = rowClicks + 1">
    <app-info-popover [label]="label" [heading]="heading" [icon]="icon"
      ><p>First.</p>
      <p>Second.</p></app-info-popover
    >
  </div>`,
})
class Host {
  label = 'Why it matters';
  heading = 'Why we collect this';
  icon = 'ti-help-circle';
  rowClicks = 0;
}

let fixture: ComponentFixture<Host>;
const el = () => fixture.nativeElement as HTMLElement;
const trigger = () => el().querySelector<HTMLButtonElement>('.zelkor-info-popover__trigger')!;
const popover = () => el().querySelector<HTMLElement>('.zelkor-info-popover');
const fire = (target: Element, type: string) => {
  target.dispatchEvent(type === 'focus' || type === 'blur' ? new FocusEvent(type) : new PointerEvent(type));
  fixture.detectChanges();
};
const wait = (ms: number) => {
  vi.advanceTimersByTime(ms);
  fixture.detectChanges();
};

function render(changes: Partial<Host> = {}): void {
  fixture = TestBed.createComponent(Host);
  Object.assign(fixture.componentInstance, changes);
  fixture.detectChanges();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  TestBed.resetTestingModule();
});

describe('app-info-popover', () => {
  it('names the trigger after the label and draws the chosen icon, hidden until asked', () => {
    render();
    expect(trigger().getAttribute('aria-label')).toBe('Why it matters - more information');
    expect(trigger().querySelector('i')!.className).toBe('ti ti-help-circle');
    expect(popover()).toBeNull();
  });

  it('uses the info icon and no heading line by default', () => {
    fixture = TestBed.createComponent(InfoPopover as never);
    fixture.componentRef.setInput('label', 'Help');
    fixture.detectChanges();
    expect(trigger().querySelector('i')!.className).toBe('ti ti-info-circle');
    fire(trigger(), 'focus');
    expect(popover()).not.toBeNull();
    expect(popover()!.querySelector('.zelkor-info-popover__heading')).toBeNull();
  });

  it.each(['pointerenter', 'focus'])('%s shows the heading and the paragraphs at once', (opener) => {
    render();
    fire(trigger(), opener);
    expect(popover()!.querySelector('.zelkor-info-popover__heading')!.textContent).toBe('Why we collect this');
    expect([...popover()!.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['First.', 'Second.']);
    expect(trigger().getAttribute('aria-describedby')).toBe(popover()!.id);
  });

  it.each(['pointerleave', 'blur'])('%s hides it after the delay, not before', (closer) => {
    render();
    fire(trigger(), closer === 'blur' ? 'focus' : 'pointerenter');
    fire(trigger(), closer);
    wait(INFO_POPOVER_HIDE_MS - 1);
    expect(popover()).not.toBeNull();
    wait(1);
    expect(popover()).toBeNull();
  });

  it('stays while the pointer moves onto it, and hides after the pointer leaves it', () => {
    render();
    fire(trigger(), 'pointerenter');
    fire(trigger(), 'pointerleave');
    wait(60);
    fire(popover()!, 'pointerenter');
    wait(INFO_POPOVER_HIDE_MS * 3);
    expect(popover()).not.toBeNull();
    fire(popover()!, 'pointerleave');
    wait(INFO_POPOVER_HIDE_MS);
    expect(popover()).toBeNull();
  });

  it('coming back to the trigger cancels a pending hide', () => {
    render();
    fire(trigger(), 'pointerenter');
    fire(trigger(), 'pointerleave');
    wait(100);
    fire(trigger(), 'pointerenter');
    wait(INFO_POPOVER_HIDE_MS * 2);
    expect(popover()).not.toBeNull();
  });

  it('a click on the trigger does not reach the row, and a click elsewhere does not close it', () => {
    render();
    fire(trigger(), 'pointerenter');
    trigger().click();
    expect(fixture.componentInstance.rowClicks).toBe(0);
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    fixture.detectChanges();
    expect(popover()).not.toBeNull();
  });
});
