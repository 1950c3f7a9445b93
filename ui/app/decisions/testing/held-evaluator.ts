import type { DecisionAnswer, DecisionEvaluator, DecisionRequest, DecisionResponse } from '../decision.logic';

/** Holds every request until the test answers or fails it. */
export class HeldEvaluator implements DecisionEvaluator {
  readonly asked: DecisionRequest[] = [];
  private readonly pending: { resolve: (answers: Record<string, DecisionAnswer>) => void; reject: (e: Error) => void }[] = [];

  evaluate(request: DecisionRequest) {
    this.asked.push(structuredClone(request));
    return new Promise<DecisionResponse>((resolve, reject) =>
      this.pending.push({
        resolve: (answers) => resolve({ model: 'tovik-7', answers, usage: { inputTokens: 1, outputTokens: 1 } }),
        reject,
      }),
    );
  }

  answer(index: number, answers: Record<string, DecisionAnswer>): void {
    this.pending[index].resolve(answers);
  }

  fail(index: number): void {
    this.pending[index].reject(new Error('HTTP 503'));
  }
}
