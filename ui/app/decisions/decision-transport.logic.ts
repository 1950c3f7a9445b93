/**
 * Which decision backend answers, and the client that reaches the service through the desktop host (the
 * key stays in the keychain; the host puts it in).
 */
import { DataTransportError, TRANSPORT_ERROR_KINDS, type TransportErrorKind } from '../connections/logic';
import { parseDecisionResponse, type DecisionEvaluator, type DecisionRequest, type DecisionResponse } from './decision.logic';

/** What `decision_evaluate` answers: the service's status, headers and body (key masked by the host). */
export interface DecisionResponseDto {
  status: number;
  headers: Record<string, string>;
  body: string;
}

export type DecisionBackend = 'byo' | 'zelkor-cloud';

export const BYO_BACKEND_LABEL = 'your Kestrova key';
export const CLOUD_BACKEND_LABEL = 'Zelkor Cloud';

/** The backend for a source setting: "byo" and "zelkor-cloud" insist on theirs, anything else prefers the key. */
export function resolveDecisionBackend(source: string, keyStored: boolean, signedIn: boolean): DecisionBackend | null {
  switch (source) {
    case 'byo':
      return keyStored ? 'byo' : null;
    case 'zelkor-cloud':
      return signedIn ? 'zelkor-cloud' : null;
    default:
      if (keyStored) return 'byo';
      return signedIn ? 'zelkor-cloud' : null;
  }
}

export function decisionBackendLabel(backend: DecisionBackend | null): string | null {
  switch (backend) {
    case 'byo':
      return BYO_BACKEND_LABEL;
    case 'zelkor-cloud':
      return CLOUD_BACKEND_LABEL;
    default:
      return null;
  }
}

/**
 * A rejection of `decision_evaluate` as the engine sees it: kind "config" a plain sentence (retrying cannot
 * help), a transport kind a `DataTransportError` of that kind, anything else a transport error of kind
 * "unknown".
 */
export function hostDecisionError(error: unknown): Error {
  if (typeof error === 'object' && error !== null && !(error instanceof Error)) {
    const { kind, message } = error as { kind?: unknown; message?: unknown };
    const text = typeof message === 'string' ? message : JSON.stringify(error);
    if (kind === 'config') return new Error(text);
    if ((TRANSPORT_ERROR_KINDS as readonly unknown[]).includes(kind)) return new DataTransportError(kind as TransportErrorKind, text);
    return new DataTransportError('unknown', text);
  }
  return new DataTransportError('unknown', error instanceof Error ? error.message : String(error));
}

/** Asks through the desktop host's `decision_evaluate`, which adds the key from the keychain. */
export class HostDecisionClient implements DecisionEvaluator {
  constructor(private readonly invokeEvaluate: (body: string) => Promise<DecisionResponseDto>) {}

  async evaluate(request: DecisionRequest): Promise<DecisionResponse> {
    let answer: DecisionResponseDto;
    try {
      answer = await this.invokeEvaluate(JSON.stringify(request));
    } catch (error) {
      throw hostDecisionError(error);
    }
    return parseDecisionResponse(answer.status, answer.headers ?? {}, answer.body ?? '', Object.keys(request.questions));
  }
}
