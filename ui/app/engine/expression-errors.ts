/** A failed expression: what went wrong, in which source, and where when known. */
export class ExpressionError extends Error {
  override readonly name = 'ExpressionError';
  constructor(
    message: string,
    readonly source: string,
    readonly position?: number,
  ) {
    super(message);
  }
}

export const EXPRESSION_LIMITS = {
  maxSourceLength: 4096,
  maxParseDepth: 64,
  maxEvalDepth: 64,
  maxSteps: 100_000,
  maxHigherOrderCache: 256,
  maxTextInput: 1_048_576,
  maxPadWidth: 4096,
  maxExtractedNumbers: 10_000,
} as const;
