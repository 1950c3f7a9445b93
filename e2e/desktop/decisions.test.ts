import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DecisionStandIn, yesNoAnswerBody } from '../../ui/app/decisions/testing/decision-stand-in';
import { AppSession, newProfile } from './harness';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-decisions-${process.pid}`;
const KEY = 'kv_e2e_0123456789abcdefSECRET';
const REQUEST = {
  model: 'tovik-latest',
  state: { ticket: 'The checkout page is down.' },
  questions: { urgent: { type: 'noul', instructions: 'Is it urgent?' } },
};

describe('decision_evaluate with the Kestrova key in the keychain', () => {
  const service = new DecisionStandIn();
  let app: AppSession;

  beforeAll(async () => {
    await service.start();
    app = await AppSession.start(newProfile(), { ZELKOR_KEYCHAIN_SERVICE: SERVICE, ZELKOR_TEST_DECISION_ENDPOINT: service.base });
    expect(await app.invoke('set_provider_key', { provider: 'kestrova', key: KEY })).toEqual({ ok: true, value: null });
  });
  afterAll(async () => {
    await app?.invoke('set_provider_key', { provider: 'kestrova', key: '' });
    await app?.close();
    await service.stop();
  });

  it('reaches the service with the key as bearer and hands the page status and body', async () => {
    service.replies.push({ status: 200, body: yesNoAnswerBody({ urgent: 0.92 }) });
    const answer = await app.invoke('decision_evaluate', { body: JSON.stringify(REQUEST) });
    expect(answer.ok).toBe(true);
    const dto = answer.value as { status: number; headers: Record<string, string>; body: string };
    expect(dto.status).toBe(200);
    expect(JSON.parse(dto.body)).toMatchObject({ answers: { urgent: { type: 'noul', noul: 0.92 } } });
    const [seen] = service.requests;
    expect(seen.method).toBe('POST');
    expect(seen.path).toBe('/v1/orvalis');
    expect(seen.headers['authorization']).toBe(`Bearer ${KEY}`);
    expect(JSON.parse(seen.body)).toEqual(REQUEST);
  });

  it('keeps the key out of everything the page can read, even when the service quotes it', async () => {
    service.replies.push({ status: 401, body: JSON.stringify({ error: `invalid key ${KEY}` }), headers: { 'X-Echo': KEY } });
    const refused = await app.invoke('decision_evaluate', { body: JSON.stringify(REQUEST) });
    expect(refused.ok).toBe(true);
    expect((refused.value as { status: number }).status).toBe(401);
    const badBody = await app.invoke('decision_evaluate', { body: '[]' });
    expect(badBody).toMatchObject({ ok: false, error: { kind: 'config', message: 'The Orvalis request must be a JSON object.' } });
    const visible = await app.execute<string>(
      `return JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage }, cookie: document.cookie,
         html: document.documentElement.outerHTML });`,
    );
    expect(JSON.stringify([refused, badBody, visible])).not.toContain(KEY);
    expect(JSON.stringify(refused)).toContain('[redacted]');
  });
});
