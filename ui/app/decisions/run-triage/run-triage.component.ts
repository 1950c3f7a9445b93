import { ChangeDetectionStrategy, Component, computed, effect, inject, input, signal, untracked } from '@angular/core';
import { failureKey } from '../assist.logic';
import { DecisionTransport } from '../decision-transport.service';
import { retryHint, suggestionPercent, triageFailure, type FailureFacts, type TriageVerdict } from '../suggestions.logic';

type TriageState = { status: 'idle' | 'asking' | 'failed' } | { status: 'done'; verdict: TriageVerdict };

/** After a failed run: asks the decision service for the likely cause, a remedy and whether a plain retry helps. */
@Component({
  selector: 'app-run-triage',
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './run-triage.component.html',
  styleUrl: '../palette-assist/palette-assist.css',
})
export class RunTriage {
  private readonly transport = inject(DecisionTransport);

  readonly failure = input<FailureFacts | null>(null);

  readonly available = this.transport.available;
  private readonly key = computed(() => {
    const facts = this.failure();
    return facts ? failureKey(facts) : null;
  });
  readonly state = signal<TriageState>({ status: 'idle' });
  private ticket = 0;
  readonly percent = suggestionPercent;
  readonly retryHint = retryHint;

  constructor() {
    effect(() => {
      this.key();
      untracked(() => this.reset());
    });
  }

  async diagnose(): Promise<void> {
    const facts = this.failure();
    if (!facts) return;
    const client = this.transport.create();
    const ticket = this.reset();
    this.state.set({ status: 'asking' });
    try {
      if (!client) throw new Error('no decision backend');
      const verdict = await triageFailure(client, this.transport.defaultModel(), facts);
      if (ticket === this.ticket) this.state.set(verdict ? { status: 'done', verdict } : { status: 'failed' });
    } catch {
      if (ticket === this.ticket) this.state.set({ status: 'failed' });
    }
  }

  private reset(): number {
    this.state.set({ status: 'idle' });
    return ++this.ticket;
  }
}
