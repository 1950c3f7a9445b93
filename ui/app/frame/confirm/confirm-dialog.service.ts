import { Injectable, signal } from '@angular/core';

export type ConfirmTone = 'default' | 'danger';
export type ConfirmChoice = 'confirm' | 'alternate' | 'cancel';

export interface PromptInputOptions {
  initialValue?: string;
  placeholder?: string;
  /** Accessible label of the field; the title when absent. */
  label?: string;
  /** Default true: confirming is unavailable while the trimmed text is empty. */
  required?: boolean;
  maxLength?: number;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  tone?: ConfirmTone;
  alternateLabel?: string;
  input?: PromptInputOptions;
}

/** `prompt` also takes the field options flat among the others, in one argument. */
export type PromptOptions = ConfirmOptions & PromptInputOptions;

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
  tone: ConfirmTone;
  alternateLabel: string | null;
  input: PromptInputOptions | null;
  inputValue: string;
  settle: (outcome: ConfirmOutcome) => void;
}

export interface ConfirmOutcome {
  result: ConfirmChoice;
  inputValue: string;
}

/** Whether the request's field blocks confirming (required and blank). */
export function isConfirmBlocked(request: ConfirmRequest | null): boolean {
  return !!request?.input && request.input.required !== false && request.inputValue.trim() === '';
}

const INPUT_KEYS = ['initialValue', 'placeholder', 'label', 'required', 'maxLength'] as const;

/** One modal question at a time: confirm, three-way confirm, or a one-line prompt. */
@Injectable({ providedIn: 'root' })
export class ConfirmDialogService {
  private readonly state = signal<ConfirmRequest | null>(null);
  readonly active = this.state.asReadonly();

  async confirm(options: ConfirmOptions): Promise<boolean> {
    return (await this.open(options)).result === 'confirm';
  }

  async confirmThreeWay(options: ConfirmOptions): Promise<ConfirmChoice> {
    return (await this.open(options)).result;
  }

  /** The trimmed text when confirmed, else null. */
  async prompt(options: PromptOptions, input?: PromptInputOptions): Promise<string | null> {
    const flat: PromptInputOptions = {};
    for (const key of INPUT_KEYS) {
      if (options[key] !== undefined) (flat as Record<string, unknown>)[key] = options[key];
    }
    const field = input ?? { ...options.input, ...flat };
    const outcome = await this.open({ ...options, input: field });
    return outcome.result === 'confirm' ? outcome.inputValue.trim() : null;
  }

  setInputValue(text: string): void {
    const request = this.state();
    if (!request?.input) return;
    this.state.set({ ...request, inputValue: text });
  }

  accept(): void {
    this.close('confirm');
  }

  alternate(): void {
    this.close('alternate');
  }

  cancel(): void {
    this.close('cancel');
  }

  open(options: ConfirmOptions): Promise<ConfirmOutcome> {
    // A question asked while another is shown takes its place; the replaced caller hears "cancel", so
    // every promise settles exactly once.
    this.close('cancel');
    return new Promise<ConfirmOutcome>((settle) => {
      this.state.set({
        title: options.title,
        message: options.message,
        confirmLabel: options.confirmLabel ?? 'Continue',
        cancelLabel: options.cancelLabel ?? 'Cancel',
        tone: options.tone ?? 'default',
        alternateLabel: options.alternateLabel ?? null,
        input: options.input ?? null,
        inputValue: options.input?.initialValue ?? '',
        settle,
      });
    });
  }

  close(choice: ConfirmChoice): void {
    const request = this.state();
    if (!request) return;
    const inputValue = request.inputValue;
    this.state.set(null);
    request.settle({ result: choice, inputValue });
  }
}
