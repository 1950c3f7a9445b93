import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile } from './harness';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-${process.pid}`;
const KEY = 'sk-ant-e2e-0123456789abcdefSECRET';

describe('provider keys set from the page', () => {
  let app: AppSession;
  beforeAll(async () => {
    app = await AppSession.start(newProfile(), { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
  });
  afterAll(async () => {
    await app?.invoke('set_provider_key', { provider: 'anthropic', key: '' });
    await app?.close();
  });

  it('are stored in the OS keychain, reported as present, and never readable by the page', async () => {
    expect(await app.invoke('has_provider_key', { provider: 'anthropic' })).toEqual({ ok: true, value: false });
    expect(await app.invoke('set_provider_key', { provider: 'anthropic', key: `  ${KEY}  ` })).toEqual({ ok: true, value: null });
    expect(await app.invoke('has_provider_key', { provider: 'anthropic' })).toEqual({ ok: true, value: true });

    // Nothing the page can reach holds the value: storage, cookies, the document, or command answers.
    const visible = await app.execute<string>(
      `return JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage }, cookie: document.cookie,
         html: document.documentElement.outerHTML });`,
    );
    expect(visible).not.toContain(KEY);
    const answers = await Promise.all([
      app.invoke('has_secret', { key: 'anthropic' }),
      app.invoke('zelkor_auth_token'),
      app.invoke('set_provider_key', { provider: 'not-a-provider', key: KEY }),
    ]);
    expect(JSON.stringify(answers)).not.toContain(KEY);
  });

  it('a blank key removes it', async () => {
    expect(await app.invoke('set_provider_key', { provider: 'anthropic', key: '   ' })).toEqual({ ok: true, value: null });
    expect(await app.invoke('has_provider_key', { provider: 'anthropic' })).toEqual({ ok: true, value: false });
  });
});
