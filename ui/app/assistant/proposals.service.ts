import { Injectable, signal } from '@angular/core';

export type ProposalResult =
  | { ok: true; proposal: unknown }
  | { ok: false; kind: 'scope'; violations: string[]; violationCount: number }
  | { ok: false; kind: 'stale'; liveSpecHash: string }
  | { ok: false; kind: 'conflict'; revision: number }
  | { ok: false; kind: 'failed'; error: string };

/** Placeholder until change proposals land: submitting says so instead of pretending to send. */
@Injectable({ providedIn: 'root' })
export class ProposalsService {
  readonly available: boolean = false;
  /** The change waiting for review on the workflow last refreshed; none until proposals land. */
  readonly pending = signal<unknown>(null).asReadonly();
  async refresh(_workflowId: string): Promise<void> {}
  async submit(_spec: unknown, _connections: unknown[] = []): Promise<ProposalResult> {
    return { ok: false, kind: 'failed', error: 'Change proposals are not available yet.' };
  }
}
