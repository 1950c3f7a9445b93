import { describe, expect, it } from 'vitest';
import { mayCarryToken } from './token-url.logic';

describe('mayCarryToken', () => {
  it.each([
    ['https://cloud.example.test', true],
    ['HTTPS://cloud.example.test/x', true],
    ['http://localhost:8787', true],
    ['http://127.0.0.1:9/x', true],
    ['http://127.45.6.7', true],
    ['http://127.1', true],
    ['http://[::1]:8787/api', true],
    ['http://cloud.example.test', false],
    ['http://128.0.0.1', false],
    ['http://127.0.0.1.example.test', false],
    ['http://[::2]', false],
    ['ws://127.0.0.1', false],
    ['ftp://localhost', false],
    ['not a url', false],
    ['', false],
  ])('%s → %s', (url, allowed) => {
    expect(mayCarryToken(url)).toBe(allowed);
  });
});
