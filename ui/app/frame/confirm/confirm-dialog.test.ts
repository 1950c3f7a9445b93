import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from './confirm-dialog.component';
import { ConfirmDialogService } from './confirm-dialog.service';

afterEach(() => TestBed.resetTestingModule());

describe('ConfirmDialogService', () => {
  const ask = { title: 'Delete workflow', message: 'This cannot be undone.' };

  it('fills the defaults of a plain question', () => {
    const dialog = TestBed.inject(ConfirmDialogService);
    void dialog.confirm(ask);
    expect(dialog.active()).toMatchObject({
      confirmLabel: 'Continue',
      cancelLabel: 'Cancel',
      tone: 'default',
      alternateLabel: null,
      input: null,
      inputValue: '',
    });
  });

  it.each([
    ['accept', 'confirm', true, 'confirm', ''],
    ['alternate', 'alternate', false, 'alternate', null],
    ['cancel', 'cancel', false, 'cancel', null],
  ] as const)('answering %s gives confirm %s, three-way %s and prompt %s', async (answer, _choice, asConfirm, asThreeWay, asPrompt) => {
    const dialog = TestBed.inject(ConfirmDialogService);
    const a = dialog.confirm({ ...ask, alternateLabel: 'Save' });
    dialog[answer]();
    expect(await a).toBe(asConfirm);
    const b = dialog.confirmThreeWay({ ...ask, alternateLabel: 'Save' });
    dialog[answer]();
    expect(await b).toBe(asThreeWay);
    const c = dialog.prompt(ask, { required: false });
    dialog[answer]();
    expect(await c).toBe(asPrompt);
    expect(dialog.active()).toBeNull();
  });

  it('prompt answers the trimmed text, with the field options in either form', async () => {
    const dialog = TestBed.inject(ConfirmDialogService);
    const twoArgs = dialog.prompt(
      { title: 'Name', message: '' },
      { label: 'Workflow name', maxLength: 80, initialValue: 'Extracted Workflow' },
    );
    expect(dialog.active()?.inputValue).toBe('Extracted Workflow');
    expect(dialog.active()?.input).toEqual({ label: 'Workflow name', maxLength: 80, initialValue: 'Extracted Workflow' });
    dialog.setInputValue('   Sales pipeline  ');
    dialog.accept();
    expect(await twoArgs).toBe('Sales pipeline');

    const flat = dialog.prompt({
      title: 'Reject',
      message: '',
      label: 'Rejection reason',
      placeholder: 'Why (optional)',
      required: false,
      maxLength: 2000,
    });
    expect(dialog.active()?.input).toEqual({ label: 'Rejection reason', placeholder: 'Why (optional)', required: false, maxLength: 2000 });
    dialog.accept();
    expect(await flat).toBe('');
  });

  it('setInputValue does nothing without a field or without a question', () => {
    const dialog = TestBed.inject(ConfirmDialogService);
    dialog.setInputValue('ignored');
    expect(dialog.active()).toBeNull();
    void dialog.confirm(ask);
    dialog.setInputValue('ignored');
    expect(dialog.active()?.inputValue).toBe('');
  });

  it('a question that replaces another settles the first as cancelled', async () => {
    const dialog = TestBed.inject(ConfirmDialogService);
    const first = dialog.confirmThreeWay({ ...ask, alternateLabel: 'Save' });
    const second = dialog.prompt({ title: 'Name', message: '' }, {});
    await expect(first).resolves.toBe('cancel');
    expect(dialog.active()?.title).toBe('Name');
    dialog.setInputValue('x');
    dialog.accept();
    await expect(second).resolves.toBe('x');
  });

  it('an answer with no question open is ignored', () => {
    const dialog = TestBed.inject(ConfirmDialogService);
    expect(() => {
      dialog.cancel();
      dialog.accept();
    }).not.toThrow();
    expect(dialog.active()).toBeNull();
  });
});

describe('app-confirm-dialog', () => {
  function render() {
    const fixture = TestBed.createComponent(ConfirmDialog);
    fixture.detectChanges();
    const dialog = TestBed.inject(ConfirmDialogService);
    const el = fixture.nativeElement as HTMLElement;
    const show = () => fixture.detectChanges();
    const key = (target: EventTarget, key: string) => {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      fixture.detectChanges();
      return event;
    };
    return { fixture, dialog, el, show, key };
  }

  const buttons = (el: HTMLElement) => [...el.querySelectorAll<HTMLButtonElement>('.zelkor-confirm__footer button')];

  it('shows Cancel and Continue, and Enter outside the buttons answers true', async () => {
    const { dialog, el, show, key } = render();
    const answer = dialog.confirm({ title: 'Restart?', message: 'line one\n- item' });
    show();
    expect(buttons(el).map((b) => b.textContent?.trim())).toEqual(['Cancel', 'Continue']);
    expect(el.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Restart?');
    expect(key(document.body, 'Enter').defaultPrevented).toBe(true);
    await expect(answer).resolves.toBe(true);
    expect(el.querySelector('[role="dialog"]')).toBeNull();
  });

  it('Escape and a backdrop click answer cancel; a click inside the card does not', async () => {
    const { dialog, el, show, key } = render();
    const first = dialog.confirm({ title: 'A', message: '' });
    show();
    (el.querySelector('.zelkor-confirm__card') as HTMLElement).click();
    expect(dialog.active()).not.toBeNull();
    const escape = key(document.body, 'Escape');
    await expect(first).resolves.toBe(false);
    expect(escape.defaultPrevented).toBe(true);

    const second = dialog.confirmThreeWay({ title: 'B', message: '', alternateLabel: 'Save' });
    show();
    (el.querySelector('.zelkor-modal__backdrop') as HTMLElement).click();
    await expect(second).resolves.toBe('cancel');
    // A second Escape with nothing open is left alone.
    expect(key(document.body, 'Escape').defaultPrevented).toBe(false);
  });

  it('Enter on a focused footer button is left to the button', async () => {
    const { dialog, el, show, key } = render();
    const answer = dialog.confirmThreeWay({
      title: 'Unsaved changes',
      message: '',
      alternateLabel: 'Save',
      confirmLabel: 'Discard',
      tone: 'danger',
    });
    show();
    expect(buttons(el).map((b) => b.textContent?.trim())).toEqual(['Cancel', 'Save', 'Discard']);
    expect(buttons(el)[2].classList.contains('zelkor-confirm__btn--danger')).toBe(true);
    const enter = key(buttons(el)[1], 'Enter');
    expect(enter.defaultPrevented).toBe(false);
    expect(dialog.active()).not.toBeNull();
    buttons(el)[1].click();
    await expect(answer).resolves.toBe('alternate');
  });

  it('a required prompt blocks confirming while blank and answers the trimmed name', async () => {
    const { dialog, el, show, key } = render();
    const answer = dialog.prompt({ title: 'Name the workflow', message: '' }, { label: 'Workflow name', maxLength: 80 });
    show();
    const field = el.querySelector('input') as HTMLInputElement;
    expect(field.getAttribute('aria-label')).toBe('Workflow name');
    expect(field.getAttribute('maxlength')).toBe('80');
    expect(buttons(el)[1].disabled).toBe(true);
    key(field, 'Enter');
    key(document.body, 'Enter');
    field.value = '   ';
    field.dispatchEvent(new Event('input'));
    show();
    key(field, 'Enter');
    expect(dialog.active()).not.toBeNull();
    field.value = '  Sales pipeline ';
    field.dispatchEvent(new Event('input'));
    show();
    expect(buttons(el)[1].disabled).toBe(false);
    key(field, 'Enter');
    await expect(answer).resolves.toBe('Sales pipeline');
  });

  it('moves the focus into the field, else to the confirm button, after two frames', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const { dialog, el, show } = render();
    const flush = () => {
      for (let i = 0; i < 4 && frames.length; i++) frames.splice(0).forEach((cb) => cb(0));
    };
    void dialog.prompt({ title: 'Name', message: '' }, { initialValue: 'Extracted Workflow' });
    show();
    flush();
    const field = el.querySelector('input') as HTMLInputElement;
    expect(field.value).toBe('Extracted Workflow');
    expect(document.activeElement).toBe(field);
    void dialog.confirm({ title: 'Sure?', message: '' });
    show();
    flush();
    expect(document.activeElement?.textContent?.trim()).toBe('Continue');
    vi.restoreAllMocks();
  });
});
