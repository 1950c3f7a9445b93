import { describe, expect, it } from 'vitest';
import {
  SENTINEL_PREFIX,
  SentinelCollector,
  decodeSentinelEnvelope,
  deployOutputsOf,
  isSentinelLine,
  readHttpResponse,
  readMonitorUrl,
} from './aws-sentinel.logic';
import { encodeSentinelLines } from './testing/aws';

const line = (seq: number | string, chunk: string): string => `${SENTINEL_PREFIX}${seq}:${chunk}`;
const b64 = (text: string): string => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

describe('decodeSentinelEnvelope', () => {
  const payload = '{"kind":"monitor-url","url":"wss://x.example/prod"}';
  const lines = encodeSentinelLines(payload, 16);

  it.each([
    ['in order', lines],
    ['1 before 0, reversed', [...lines].reverse()],
    ['among other output and with blanks around', ['Deploying…', `   ${lines[1]}  `, 'done', ...lines.filter((_l, i) => i !== 1)]],
    ['with a repeat carrying the same chunk', [lines[0], ...lines, lines[2]]],
  ])('joins the chunks %s', (_case, given) => {
    expect(decodeSentinelEnvelope(given)).toEqual({ ok: true, payload });
  });

  it('keeps a three-byte character whose bytes fall into two chunks', () => {
    const text = 'a€b';
    const bytes = new TextEncoder().encode(text);
    // "a" and the first byte of "€" in one chunk, its other two bytes and "b" in the next.
    const first = btoa(String.fromCharCode(...bytes.subarray(0, 2)));
    const second = btoa(String.fromCharCode(...bytes.subarray(2)));
    expect(decodeSentinelEnvelope([line(1, second), line(0, first)])).toEqual({ ok: true, payload: text });
  });

  it('decodes a long text with many characters across chunk edges the same as the whole', () => {
    const text = 'Grüße, 東京, 🚀 '.repeat(200);
    expect(decodeSentinelEnvelope(encodeSentinelLines(text, 8))).toEqual({ ok: true, payload: text });
  });

  it.each([
    ['unpadded chunks', [line(0, 'QQ'), line(1, 'QkM')], 'ABC'],
    ['a padded last chunk', [line(0, 'QUJD'), line(1, 'RA==')], 'ABCD'],
    ['an empty chunk', [line(0, ''), line(1, 'QQ==')], 'A'],
  ])('decodes %s', (_case, given, text) => {
    expect(decodeSentinelEnvelope(given)).toEqual({ ok: true, payload: text });
  });

  it('turns invalid UTF-8 into replacement characters', () => {
    expect(decodeSentinelEnvelope([line(0, btoa('a\xffb'))])).toEqual({ ok: true, payload: 'a\uFFFDb' });
  });

  it.each([
    [[line(0, b64('a')), line(0, b64('b'))], 'Sentinel envelope conflict: sequence 0 arrived twice with differing content', undefined],
    [[line(0, b64('a')), line(2, b64('c'))], 'Sentinel envelope incomplete: sequence 1 is missing', 1],
    [[line(3, b64('a'))], 'Sentinel envelope incomplete: sequence 0 is missing', 0],
    [[line(0, b64('a')), line('9007199254740991', b64('z'))], 'Sentinel envelope incomplete: sequence 1 is missing', 1],
    [['ready', 'no frames here'], 'Sentinel envelope missing: the command produced no sentinel line', undefined],
    [[], 'Sentinel envelope missing: the command produced no sentinel line', undefined],
    [
      [`${SENTINEL_PREFIX}x1:${b64('a')}`],
      `Sentinel envelope malformed: "${SENTINEL_PREFIX}x1:${b64('a')}" carries no sequence number`,
      undefined,
    ],
    [[`${SENTINEL_PREFIX}-1:AA==`], `Sentinel envelope malformed: "${SENTINEL_PREFIX}-1:AA==" carries no sequence number`, undefined],
    [[`${SENTINEL_PREFIX}:AA==`], `Sentinel envelope malformed: "${SENTINEL_PREFIX}:AA==" carries no sequence number`, undefined],
    [[line('9007199254740993', 'AA==')], 'Sentinel envelope malformed: sequence "9007199254740993" is out of range', undefined],
    [[line(0, b64('ab')), line(1, 'not base64!')], 'Sentinel envelope malformed: sequence 1 is not valid base64', undefined],
    [[line(0, 'QUJD=')], 'Sentinel envelope malformed: sequence 0 is not valid base64', undefined],
    [[line(0, 'QUJDR')], 'Sentinel envelope malformed: sequence 0 is not valid base64', undefined],
    [[line(0, 'QQ=')], 'Sentinel envelope malformed: sequence 0 is not valid base64', undefined],
    [[line(0, 'QU=B')], 'Sentinel envelope malformed: sequence 0 is not valid base64', undefined],
  ])('refuses %j: %s', (given, error, missingSeq) => {
    expect(decodeSentinelEnvelope(given)).toEqual({ ok: false, error, ...(missingSeq !== undefined ? { missingSeq } : {}) });
  });
});

describe('sentinel lines', () => {
  it.each([
    [`${SENTINEL_PREFIX}0:AA==`, true],
    [`  \t${SENTINEL_PREFIX}0:AA==`, true],
    [`note ${SENTINEL_PREFIX}0:AA==`, false],
    ['__zelkor_:0:AA==', false],
  ])('%j carries data: %s', (text, expected) => {
    expect(isSentinelLine(text)).toBe(expected);
  });

  it('keeps lines up to the bound and drops everything once past it', () => {
    const collector = new SentinelCollector(10);
    collector.add('12345');
    collector.add('67890');
    expect(collector.lines).toEqual(['12345', '67890']);
    expect(collector.overflowed).toBe(false);
    collector.add('x');
    collector.add('y');
    expect(collector.overflowed).toBe(true);
    expect(collector.lines).toEqual([]);
  });
});

describe('payload readers', () => {
  it.each([
    ['{"kind":"http-response","status":201,"headers":{"a":"1","b":2},"body":"{}"}', { status: 201, headers: { a: '1' }, body: '{}' }],
    ['{"kind":"http-response","status":"201","headers":{},"body":""}', null],
    ['{"kind":"http-response","status":200,"body":""}', null],
    ['{"kind":"http-response","status":200,"headers":{},"body":null}', null],
    ['{"kind":"monitor-url","url":"wss://x"}', null],
    ['not json', null],
    ['[1]', null],
  ])('reads %s as an HTTP response: %j', (payload, expected) => {
    expect(readHttpResponse(payload)).toEqual(expected);
  });

  it.each([
    ['{"kind":"monitor-url","url":"wss://x.example/prod"}', 'wss://x.example/prod'],
    ['{"kind":"monitor-url","url":""}', null],
    ['{"kind":"monitor-url"}', null],
    ['{"kind":"http-response","url":"wss://x"}', null],
  ])('reads %s as a monitor URL: %j', (payload, expected) => {
    expect(readMonitorUrl(payload)).toBe(expected);
  });

  it.each([
    [
      'both URLs, trimmed',
      '{"kind":"deploy-outputs","triggerApiUrl":" https://t ","monitorApiUrl":"wss://m"}',
      { triggerApiUrl: 'https://t', monitorApiUrl: 'wss://m' },
    ],
    [
      'a missing URL as empty',
      '{"kind":"deploy-outputs","triggerApiUrl":"https://t","monitorApiUrl":5}',
      { triggerApiUrl: 'https://t', monitorApiUrl: '' },
    ],
    ['another kind as none', '{"kind":"monitor-url","url":"wss://m"}', null],
  ])('reads deploy outputs: %s', (_case, payload, expected) => {
    expect(deployOutputsOf(['Deploying', ...encodeSentinelLines(payload, 12).reverse()])).toEqual(expected);
  });

  it('reads no deploy outputs from lines without an envelope', () => {
    expect(deployOutputsOf(['Deployed stack'])).toBeNull();
  });
});
