import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toast } from './toast.component';
import { ToastService } from './toast.service';

describe('ToastService', () => {
  let toast: ToastService;

  beforeEach(() => {
    vi.useFakeTimers();
    toast = TestBed.inject(ToastService);
  });

  afterEach(() => {
    vi.useRealTimers();
    TestBed.resetTestingModule();
  });

  const summaries = () => toast.entries().map((entry) => entry.summary);

  it('removes each success toast 3000 ms after its own call', () => {
    toast.success('one');
    vi.advanceTimersByTime(400);
    toast.success('two');
    vi.advanceTimersByTime(400);
    toast.success('three');
    vi.advanceTimersByTime(2199);
    expect(summaries()).toEqual(['one', 'two', 'three']);
    vi.advanceTimersByTime(1);
    expect(summaries()).toEqual(['two', 'three']);
    vi.advanceTimersByTime(400);
    expect(summaries()).toEqual(['three']);
    vi.advanceTimersByTime(400);
    expect(summaries()).toEqual([]);
  });

  it.each([
    ['warning', (t: ToastService) => t.warning('Careful', 'detail')],
    ['error', (t: ToastService) => t.error('Export failed', 'disk full')],
    ['success with life 0', (t: ToastService) => t.show({ summary: 'sticky', life: 0 })],
  ])('a %s stays until dismissed', (_label, post) => {
    const id = post(toast);
    vi.advanceTimersByTime(60_000);
    expect(toast.entries()).toHaveLength(1);
    toast.dismiss(id);
    expect(toast.entries()).toEqual([]);
  });

  it('builds entries with ids from 0, the defaults and an optional action', () => {
    const onClick = vi.fn();
    const a = toast.success('Saved');
    const b = toast.error('Could not save key', 'denied', { label: 'Retry', onClick });
    expect([a, b]).toEqual([0, 1]);
    expect(toast.entries()).toEqual([
      { id: 0, summary: 'Saved', severity: 'success', life: 3000 },
      { id: 1, summary: 'Could not save key', detail: 'denied', severity: 'error', life: 0, action: { label: 'Retry', onClick } },
    ]);
  });

  it('dismissing a toast that has already timed out changes nothing', () => {
    const gone = toast.success('gone');
    toast.error('stays');
    vi.advanceTimersByTime(3000);
    const before = toast.entries();
    toast.dismiss(gone);
    expect(toast.entries()).toBe(before);
  });

  it('clear removes every toast and cancels their timers', () => {
    toast.success('a');
    toast.warning('b');
    toast.clear();
    expect(toast.entries()).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('app-toast', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    TestBed.resetTestingModule();
  });

  function render() {
    const fixture = TestBed.createComponent(Toast);
    fixture.detectChanges();
    return { fixture, toast: TestBed.inject(ToastService), el: fixture.nativeElement as HTMLElement };
  }

  it('shows a copy button only on warnings and errors, and a close button on every toast', async () => {
    const { fixture, toast, el } = render();
    toast.success('Saved');
    toast.warning('Careful');
    toast.error('Failed');
    fixture.detectChanges();
    const toasts = [...el.querySelectorAll('[role="alert"]')];
    expect(toasts.map((t) => t.querySelector('[aria-label="Copy message"]') !== null)).toEqual([false, true, true]);
    expect(toasts.map((t) => t.querySelector('[aria-label="Dismiss notification"]') !== null)).toEqual([true, true, true]);
    expect(el.querySelector('[role="region"]')?.getAttribute('aria-label')).toBe('Alerts');
  });

  it('the action button dismisses the toast and runs the action once', () => {
    const { fixture, toast, el } = render();
    const onClick = vi.fn();
    toast.error('Run failed', 'boom', { label: 'Open runs', onClick });
    fixture.detectChanges();
    (el.querySelector('.zelkor-toast__action') as HTMLButtonElement).click();
    fixture.detectChanges();
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(toast.entries()).toEqual([]);
    expect(el.querySelector('[role="alert"]')).toBeNull();
  });

  it.each([
    ['with a detail', 'The folder is read-only.', 'Export failed\nThe folder is read-only.'],
    ['without a detail', undefined, 'Export failed'],
  ])('copy %s puts the right text on the clipboard and shows "Copied" for 1500 ms', async (_label, detail, text) => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { fixture, toast, el } = render();
    toast.error('Export failed', detail);
    fixture.detectChanges();
    vi.useFakeTimers();
    (el.querySelector('[aria-label="Copy message"]') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(writeText).toHaveBeenCalledWith(text));
    await Promise.resolve();
    fixture.detectChanges();
    expect(el.querySelector('[aria-label="Message copied"]')?.getAttribute('title')).toBe('Copied');
    vi.advanceTimersByTime(1500);
    fixture.detectChanges();
    expect(el.querySelector('[aria-label="Copy message"]')).not.toBeNull();
  });

  it('a failing clipboard leaves the icon unchanged', async () => {
    const writeText = vi.fn(async () => {
      throw new Error('denied');
    });
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { fixture, toast, el } = render();
    toast.error('Export failed');
    fixture.detectChanges();
    const component = fixture.componentInstance;
    await component.copy(toast.entries()[0]);
    fixture.detectChanges();
    expect(component.copiedId()).toBeNull();
    expect(el.querySelector('[aria-label="Copy message"]')).not.toBeNull();
  });
});
