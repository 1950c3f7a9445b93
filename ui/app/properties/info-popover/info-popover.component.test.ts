import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { INFO_POPOVER_HIDE_MS, InfoPopover } from './info-popover.component';

@Component({
  imports: [InfoPopover],
  template: `<div (click)="rowClicks = rowClicks + 1">
    Share counters
    <app-info-popover label="Why Zelkor collects usage counters" heading="Why we collect this" icon="ti-help-circle"
      ><p>Counts only.</p></app-info-popover
    >
  </div>`,
})
class Row {
  rowClicks = 0;
}

afterEach(() => {
  vi.useRealTimers();
  TestBed.resetTestingModule();
});

function render() {
  vi.useFakeTimers();
  const fixture = TestBed.createComponent(Row);
  fixture.detectChanges();
  const el = fixture.nativeElement as HTMLElement;
  const button = el.querySelector<HTMLButtonElement>('button')!;
  const popover = () => el.querySelector<HTMLElement>('[role="tooltip"]');
  const fire = (target: Element, type: string) => {
    target.dispatchEvent(new Event(type));
    fixture.detectChanges();
  };
  const wait = (ms: number) => {
    vi.advanceTimersByTime(ms);
    fixture.detectChanges();
  };
  return { fixture, el, button, popover, fire, wait };
}

describe('InfoPopover', () => {
  it('names its button after the label and shows heading and content on hover', () => {
    const { button, popover, fire } = render();
    expect(button.getAttribute('aria-label')).toBe('Why Zelkor collects usage counters - more information');
    expect(button.querySelector('i')!.className).toContain('ti-help-circle');
    expect(popover()).toBeNull();
    fire(button, 'mouseenter');
    expect(popover()!.textContent).toContain('Why we collect this');
    expect(popover()!.textContent).toContain('Counts only.');
  });

  it('stays while the pointer crosses over to it and hides 120 ms after it leaves', () => {
    const { button, popover, fire, wait } = render();
    fire(button, 'mouseenter');
    fire(button, 'mouseleave');
    wait(INFO_POPOVER_HIDE_MS - 20);
    fire(popover()!, 'mouseenter');
    wait(500);
    expect(popover()).not.toBeNull();
    fire(popover()!, 'mouseleave');
    wait(INFO_POPOVER_HIDE_MS - 1);
    expect(popover()).not.toBeNull();
    wait(1);
    expect(popover()).toBeNull();
  });

  it('opens on focus, closes on blur, and a click on the button does not reach the row', () => {
    const { fixture, button, popover, fire, wait } = render();
    fire(button, 'focus');
    expect(popover()).not.toBeNull();
    fire(button, 'blur');
    wait(INFO_POPOVER_HIDE_MS);
    expect(popover()).toBeNull();
    button.click();
    expect(fixture.componentInstance.rowClicks).toBe(0);
  });
});
