import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { DecisionClient } from '../decisions/logic';
import { DecisionStandIn, yesNoAnswerBody } from '../decisions/testing';
import { BrowserModelStream } from '../models/logic';
import {
  JUDGE_SYSTEM_PROMPT,
  cutOutput,
  evalModelKey,
  evalPassCounts,
  isJudgeMatcher,
  parseJudgeVerdict,
  scoreWithMatcher,
  type EvalCase,
  type JudgeOptions,
} from './logic';

const base: EvalCase = { id: 'c1', name: 'Case 1', input: 'Say hi', expected: 'Hello', matcher: 'exact' };

describe('shared functions', () => {
  it('names judge matchers, model keys and pass counts', () => {
    expect(['exact', 'contains', 'llm-judge', 'decision-judge'].map(isJudgeMatcher)).toEqual([false, false, true, true]);
    expect(evalModelKey({ provider: 'openai', model: 'gpt-4o' })).toBe('openai:gpt-4o');
    const results = (['passed', 'failed', 'error', 'passed'] as const).map((status) => ({
      caseId: 'c',
      runId: '',
      durationMs: 0,
      status,
      output: '',
    }));
    expect(evalPassCounts({ results })).toEqual({ passed: 2, total: 4 });
  });

  it('keeps 16,384 characters of a long output and marks the cut', () => {
    const cut = cutOutput('x'.repeat(20_000));
    expect(cut).toHaveLength(16_385);
    expect(cut.endsWith('x…')).toBe(true);
    expect(cutOutput('y'.repeat(16_384))).toBe('y'.repeat(16_384));
  });
});

describe('exact and contains', () => {
  it.each([
    ['exact', '  Hello \n', 'Hello', true],
    ['exact', 'hello', 'Hello', false],
    ['exact', 'Hello there', 'Hello', false],
    ['contains', 'Well, HELLO there', ' hello ', true],
    ['contains', 'Goodbye', 'Hello', false],
  ] as const)('%s: %j against %j passes: %s', async (matcher, output, expected, pass) => {
    const verdict = await scoreWithMatcher({ ...base, matcher, expected }, output);
    expect(verdict.pass).toBe(pass);
    expect(verdict.score).toBe(pass ? 1 : 0);
    const reason = matcher === 'exact' ? 'Output does not exactly match the expected text.' : 'Output does not contain the expected text.';
    expect(verdict.reasoning).toBe(pass ? undefined : reason);
  });

  it('judges without options fail with the sentence of their matcher', async () => {
    await expect(scoreWithMatcher({ ...base, matcher: 'llm-judge' }, 'x')).rejects.toThrow('llm-judge matcher requires a judge model.');
    await expect(scoreWithMatcher({ ...base, matcher: 'decision-judge' }, 'x')).rejects.toThrow(
      'decision-judge matcher requires Orvalis. Add a Kestrova key in Settings or sign in to Zelkor Cloud.',
    );
  });
});

describe('parseJudgeVerdict', () => {
  it.each([
    ['Sure! Here it is: {"pass": true, "score": 0.9, "reasoning": "Good."} thanks', { pass: true, score: 0.9, reasoning: 'Good.' }],
    ['{"pass": true, "score": 1.7}', { pass: true, score: 1 }],
    ['{"pass": false, "score": -3}', { pass: false, score: 0 }],
    ['{"pass": true}', { pass: true, score: 1 }],
    ['{"pass": false, "reasoning": 5}', { pass: false, score: 0 }],
    ['{"pass": true, "score": 0.5, "reasoning": "uses {braces}"}', { pass: true, score: 0.5, reasoning: 'uses {braces}' }],
    ['{"pass": "yes", "score": 1}', null],
    ['{"score": 1} {"pass": true}', null],
    ['no json at all', null],
    ['{"pass": true', null],
    ['{pass: true}', null],
  ])('%j', (text, verdict) => {
    expect(parseJudgeVerdict(text)).toEqual(verdict);
  });
});

describe('the model judge over a chat-completions stream', () => {
  let server: Server;
  let baseUrl = '';
  const seen: { url: string; body: string }[] = [];
  let reply = '';

  beforeAll(async () => {
    server = createServer((request, response) => {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        seen.push({ url: request.url ?? '', body });
        response.writeHead(200, { 'content-type': 'text/event-stream' });
        // The answer in two pieces, as a streaming server sends it.
        const half = Math.ceil(reply.length / 2);
        for (const piece of [reply.slice(0, half), reply.slice(half)]) {
          const chunk = {
            id: 'chatcmpl-1',
            object: 'chat.completion.chunk',
            model: 'judge-m',
            choices: [{ index: 0, delta: { content: piece }, finish_reason: null }],
          };
          response.write(`data: ${JSON.stringify(chunk)}\n\n`);
        }
        response.end('data: [DONE]\n\n');
      });
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
    baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((done) => server.close(() => done())));
  beforeEach(() => (seen.length = 0));

  const judge = (): JudgeOptions => ({
    stream: new BrowserModelStream(() => null),
    provider: 'ollama',
    model: 'judge-m',
    extras: { ollamaBaseUrl: baseUrl },
  });
  const judged: EvalCase = { ...base, matcher: 'llm-judge', judgeCriteria: '  Be polite.  ' };

  it('sends the system prompt, the four blocks and temperature 0, and reads the verdict after prose', async () => {
    reply = 'Here you go: {"pass": true, "score": 0.8, "reasoning": "Greets the user."}';
    const verdict = await scoreWithMatcher(judged, 'Hi there', judge());
    expect(verdict).toEqual({ pass: true, score: 0.8, reasoning: 'Greets the user.' });
    expect(seen[0].url).toBe('/v1/chat/completions');
    const body = JSON.parse(seen[0].body) as { model: string; temperature: number; messages: { role: string; content: string }[] };
    expect(body.model).toBe('judge-m');
    expect(body.temperature).toBe(0);
    expect(body.messages).toEqual([
      { role: 'system', content: JUDGE_SYSTEM_PROMPT },
      { role: 'user', content: 'INPUT:\nSay hi\n\nOUTPUT:\nHi there\n\nEXPECTED:\nHello\n\nCRITERIA:\nBe polite.' },
    ]);
    expect(JUDGE_SYSTEM_PROMPT.split('\n')).toHaveLength(8);
    expect(JUDGE_SYSTEM_PROMPT).toContain('Respond with ONLY a JSON object \u2014 no prose, no code fences:');
  });

  it('leaves out blank criteria', async () => {
    reply = '{"pass": false, "score": 0.1}';
    await scoreWithMatcher({ ...judged, judgeCriteria: '   ' }, 'Nope', judge());
    const body = JSON.parse(seen[0].body) as { messages: { content: string }[] };
    expect(body.messages[1].content).toBe('INPUT:\nSay hi\n\nOUTPUT:\nNope\n\nEXPECTED:\nHello');
  });

  it('fails an answer without a boolean pass, quoting the first 300 characters', async () => {
    reply = `{"score": 0.9} ${'z'.repeat(400)}`;
    const failure = scoreWithMatcher(judged, 'Hi', judge());
    await expect(failure).rejects.toThrow(`Judge returned an unparseable verdict: ${reply.slice(0, 300)}…`);
  });
});

describe('the Orvalis judge', () => {
  const standIn = new DecisionStandIn();
  beforeAll(() => standIn.start());
  afterAll(() => standIn.stop());
  beforeEach(() => standIn.reset());

  it('asks the committed judge questions with the state cut, and scores the answers with its cost', async () => {
    standIn.replies.push({
      status: 200,
      body: yesNoAnswerBody({ answers: 1, matches: 1, contradicts: 0, criteria: 1 }, { input_tokens: 1_000_000, output_tokens: 1 }),
    });
    const client = new DecisionClient(() => 'k-test', { url: `${standIn.base}/v1/orvalis` });
    const verdict = await scoreWithMatcher(
      { ...base, matcher: 'decision-judge', input: 'i'.repeat(25_000), expected: '', judgeCriteria: ' Names the refund window. ' },
      'out',
      undefined,
      { client, model: 'tovik-9', passAt: 0.9 },
    );
    expect(verdict.pass).toBe(true);
    expect(verdict.score).toBeCloseTo(1, 10);
    expect(verdict.reasoning).toBe('Orvalis: answers the input 100%, matches expected 100%, contradicts expected 0%, meets criteria 100%.');
    expect(verdict.costUsd).toBeCloseTo(0.042, 10);
    const sent = JSON.parse(standIn.requests[0].body) as { model: string; state: Record<string, string>; questions: unknown };
    const fixture = JSON.parse(readFileSync(join(process.cwd(), 'ui/app/decisions/testdata/question-sets.json'), 'utf8')) as Record<
      string,
      unknown
    >;
    expect(sent.questions).toEqual(fixture['judgeWithCriteria']);
    expect(sent.model).toBe('tovik-9');
    expect(sent.state).toEqual({ input: `${'i'.repeat(20_000)}…`, output: 'out', expected: '(empty)' });
  });

  it('fails the verdict below the pass line', async () => {
    standIn.replies.push({ status: 200, body: yesNoAnswerBody({ answers: 0.5, matches: 0.2, contradicts: 0.6 }) });
    const client = new DecisionClient(() => 'k-test', { url: `${standIn.base}/v1/orvalis` });
    const verdict = await scoreWithMatcher({ ...base, matcher: 'decision-judge' }, 'out', undefined, { client, model: 'tovik-9' });
    expect(verdict.pass).toBe(false);
    expect(verdict.score).toBeCloseTo(0.25 * 0.5 + 0.45 * 0.2 + 0.3 * 0.4, 10);
  });
});
