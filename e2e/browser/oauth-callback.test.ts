import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, type PageSession } from './harness';

// The page a provider redirects a plain browser's sign-in popup to.
describe('the OAuth callback page', () => {
  const sessions: PageSession[] = [];
  afterAll(async () => {
    for (const session of sessions) await session.close();
    await stopAll();
  });

  /** Opens the callback from the page at `openerBase` and gives the messages the opener got within `waitMs`. */
  async function openFrom(openerBase: string | null, query: string, noopener = false) {
    const session = await openPage('/oauth/callback.html');
    sessions.push(session);
    const base = openerBase ?? session.baseUrl;
    await session.page.goto(`${base}/oauth/callback.html?opener-page`);
    const callbackUrl = `${session.baseUrl}/oauth/callback.html?${query}`;
    const popupOpened = session.context.waitForEvent('page');
    const messages = session.page.evaluate(
      ({ url, noopener }) =>
        new Promise<{ origin: string; data: unknown }[]>((resolve) => {
          const seen: { origin: string; data: unknown }[] = [];
          window.addEventListener('message', (event) => seen.push({ origin: event.origin, data: event.data }));
          window.open(url, '_blank', noopener ? 'noopener' : '');
          setTimeout(() => resolve(seen), 1500);
        }),
      { url: callbackUrl, noopener },
    );
    const popup = await popupOpened;
    const closed = popup.waitForEvent('close', { timeout: 5_000 }).then(() => Date.now());
    const openedAt = Date.now();
    await popup.waitForLoadState('domcontentloaded');
    const heading = await popup
      .locator('#heading')
      .textContent({ timeout: 400 })
      .catch(() => null);
    return { session, messages: await messages, closedAfterMs: (await closed) - openedAt, heading };
  }

  it('posts code and state to an opener of its own origin, then closes itself', async () => {
    const { session, messages, closedAfterMs, heading } = await openFrom(null, 'code=c-1&state=s-1&error=');
    expect(messages).toEqual([{ origin: session.baseUrl, data: { type: 'zelkor-oauth-callback', code: 'c-1', state: 's-1' } }]);
    expect(heading).toBe('Finishing sign-in…');
    expect(closedAfterMs).toBeGreaterThanOrEqual(400);
  });

  it('posts nothing to an opener of another origin', async () => {
    const first = await openPage('/');
    sessions.push(first);
    const other = first.baseUrl.replace('127.0.0.1', 'localhost');
    const { messages } = await openFrom(other, 'code=c-2&state=s-2');
    expect(messages).toEqual([]);
  });

  it('says the authorization failed on an error, and closes without an opener too', async () => {
    const { messages, heading, closedAfterMs } = await openFrom(null, 'error=access_denied&error_description=No', true);
    expect(messages).toEqual([]);
    expect(heading).toBe('Authorization failed');
    expect(closedAfterMs).toBeLessThan(5_000);
  });
});
