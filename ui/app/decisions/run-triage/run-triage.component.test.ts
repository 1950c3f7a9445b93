import { signal } from '@angular/core';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DecisionAnswer } from '../decision.logic';
import { DecisionTransport } from '../decision-transport.service';
import type { FailureFacts } from '../suggestions.logic';
import { HeldEvaluator } from '../testing';
import { RunTriage } from './run-triage.component';

const unauthorized: FailureFacts = {
  error: 'HTTP 401 Unauthorized',
  failedStep: 'Fetch orders',
  recentTrace: ['Start', 'Fetch orders failed'],
};

const category = (choice: string, confidence: number): DecisionAnswer => ({
  type: 'choice',
  choice,
  probabilities: { [choice]: confidence },
  confidence,
});
const transient = (p: number): DecisionAnswer => ({ type: 'noul', noul: p });

let evaluator: HeldEvaluator;
let available: ReturnType<typeof signal<boolean>>;
let fixture: ComponentFixture<RunTriage>;

async function settle(): Promise<void> {
  for (let i = 0; i < 3; i += 1) {
    await fixture.whenStable();
    fixture.detectChanges();
  }
}

beforeEach(async () => {
  evaluator = new HeldEvaluator();
  available = signal(true);
  TestBed.configureTestingModule({
    providers: [{ provide: DecisionTransport, useValue: { available, create: () => evaluator, defaultModel: () => 'tovik-7' } }],
  });
  fixture = TestBed.createComponent(RunTriage);
  fixture.componentRef.setInput('failure', unauthorized);
  await settle();
});
afterEach(() => TestBed.resetTestingModule());

const box = () => (fixture.nativeElement as HTMLElement).querySelector<HTMLElement>('[data-assist="triage"]');
const texts = () =>
  Array.from(box()?.querySelectorAll('p, .zelkor-assist__ask, .zelkor-assist__label, .zelkor-assist__percent') ?? [], (e) =>
    e.textContent!.trim(),
  );

async function ask(): Promise<void> {
  box()!.querySelector<HTMLButtonElement>('.zelkor-assist__ask')!.click();
  await settle();
}

describe('run triage box', () => {
  it('asks about the failure and shows the cause, its confidence, the remedy and the retry hint', async () => {
    expect(texts()).toEqual(['Why did this fail?']);
    await ask();
    expect(texts()).toEqual(['Diagnosing']);
    expect(evaluator.asked[0].state).toEqual({
      error: 'HTTP 401 Unauthorized',
      failed_step: 'Fetch orders',
      recent_trace: 'Start\nFetch orders failed',
    });
    evaluator.answer(0, { category: category('Missing credentials', 0.87), transient: transient(0.1) });
    await settle();
    expect(texts()).toEqual([
      'Missing credentials',
      '87%',
      'Check the key in Settings or the connection used by the failing step.',
      'A plain retry would likely fail again.',
    ]);
  });

  it.each([
    [
      'a retry likelihood of exactly 0.6',
      (e: HeldEvaluator) => e.answer(0, { category: category('Upstream outage', 0.5), transient: transient(0.6) }),
      'A plain retry would likely succeed (60%).',
    ],
    [
      'a category outside the table',
      (e: HeldEvaluator) => e.answer(0, { category: category('Cosmic rays', 0.9) }),
      'Orvalis could not diagnose this failure.',
    ],
    ['a failing service', (e: HeldEvaluator) => e.fail(0), 'Orvalis could not diagnose this failure.'],
  ])('with %s the box ends with "%s"', async (_, reply, last) => {
    await ask();
    reply(evaluator);
    await settle();
    expect(texts().at(-1)).toBe(last);
  });

  it('resets on a new failure and drops the answer for the older one', async () => {
    await ask();
    fixture.componentRef.setInput('failure', { ...unauthorized, error: 'HTTP 429 Too Many Requests' });
    await settle();
    expect(texts()).toEqual(['Why did this fail?']);
    evaluator.answer(0, { category: category('Missing credentials', 0.9), transient: transient(0.1) });
    await settle();
    expect(texts()).toEqual(['Why did this fail?']);
  });

  it.each([
    ['without a failure', null, true],
    ['without a decision backend', unauthorized, false],
  ])('shows nothing %s', async (_, failure, backend) => {
    fixture.componentRef.setInput('failure', failure);
    available.set(backend);
    await settle();
    expect(box()).toBeNull();
  });
});
