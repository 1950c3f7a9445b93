// The Evals tab, tried as a new user would: a suite written and run locally against an opened workflow.
import { resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, stopAll, type PageSession } from './harness';

const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts/browser');

afterAll(stopAll);

/** A manual trigger whose input a transform wraps as {"echo": <input>}. */
const ECHO_WORKFLOW = JSON.stringify({
  version: 1,
  id: 'wf-echo',
  name: 'Echo',
  savedAt: '2026-01-02T03:04:05.678Z',
  graph: {
    nodes: [
      {
        id: 't',
        name: 'Manual Trigger',
        kind: 'manual-trigger',
        category: 'trigger',
        icon: 'ti ti-player-play',
        position: { x: 0, y: 0 },
        ports: [{ id: 't-out', name: 'Start', role: 'message-out' }],
        data: {},
      },
      {
        id: 'x',
        name: 'Wrap',
        kind: 'transform',
        category: 'flow',
        icon: 'ti ti-transform',
        position: { x: 300, y: 0 },
        ports: [
          { id: 'x-in', name: 'In', role: 'message-in' },
          { id: 'x-out', name: 'Out', role: 'message-out' },
        ],
        data: { fields: [{ target: 'echo', expression: '$text' }] },
      },
    ],
    connections: [{ id: 'c1', outputId: 't-out-out', inputId: 'x-in-in', kind: 'handoff' }],
  },
});

const HOST = `window.__ZELKOR_IPC__ = {
  invoke: (cmd) => {
    const answers = { os_version: 'Debian GNU/Linux 12', has_provider_key: false, has_secret: false,
      'plugin:dialog|open': '/home/u/echo.zelkor.json', read_workflow_file: ${JSON.stringify(ECHO_WORKFLOW)} };
    return cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject('Command ' + cmd + ' not found');
  },
  listen: () => Promise.resolve(() => {}),
};`;

const toastSummaries = (s: PageSession) => s.page.locator('.zelkor-toast .zelkor-toast__summary').allInnerTexts();
const toastDetails = (s: PageSession) => s.page.locator('.zelkor-toast .zelkor-toast__detail').allInnerTexts();

async function openEvals(): Promise<PageSession> {
  const session = await openPage('/');
  await session.context.addInitScript(HOST);
  await session.page.reload();
  await session.page.locator('app-toolbar').waitFor({ timeout: 15_000 });
  await session.page.getByRole('menuitem', { name: 'File' }).click();
  await session.page.getByRole('menuitem', { name: 'Import' }).click();
  await session.page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
  await session.page.getByRole('menuitem', { name: 'Window' }).click();
  await session.page.getByRole('menuitem', { name: 'Evals' }).click();
  await session.page.locator('app-evals-panel').waitFor();
  return session;
}

describe('the Evals tab', () => {
  it('writes a suite, refuses a blank input, runs two cases and opens a case run on the canvas', async () => {
    const session = await openEvals();
    const { page } = session;
    const panel = page.locator('app-evals-panel');
    await expect.poll(() => panel.innerText()).toContain('No eval suites yet. Create one to test this workflow with repeatable cases.');

    await panel.getByRole('button', { name: 'New suite' }).click();
    const firstName = panel.locator('[data-eval-case] input[aria-label="Case name"]').first();
    await expect.poll(() => firstName.inputValue()).toBe('Case 1');

    await panel.getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => toastSummaries(session)).toContain('Empty case input');
    expect(await toastDetails(session)).toContain('Every case needs an input.');

    const cases = panel.locator('[data-eval-case]');
    await cases.nth(0).locator('textarea[aria-label="Input"]').fill('hello world');
    await cases.nth(0).locator('textarea[aria-label="Expected"]').fill('HELLO');
    await cases.nth(0).locator('textarea[aria-label="Expected"]').press('Tab');
    await panel.getByRole('button', { name: 'Add case' }).click();
    await expect.poll(() => cases.count()).toBe(2);
    await cases.nth(1).locator('textarea[aria-label="Input"]').fill('goodbye');
    await cases.nth(1).locator('textarea[aria-label="Expected"]').fill('hello');
    await cases.nth(1).locator('textarea[aria-label="Expected"]').press('Tab');

    await panel.getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => toastSummaries(session), { timeout: 15_000 }).toContain('Suite finished');
    expect(await toastDetails(session)).toContain('1/2 cases passed.');
    // The finished run is shown in detail.
    const results = panel.locator('[data-eval-result]');
    await expect.poll(() => results.count()).toBe(2);
    await results.first().locator('.zelkor-evals__card').click();
    await page.screenshot({ path: resolve(ARTIFACTS, 'evals-panel-run.png') });

    // The full view reads the same suite: its matrix, trends and case stability.
    await panel.getByRole('button', { name: 'Runs' }).click();
    await panel.getByRole('button', { name: 'Back' }).click();
    await panel.getByRole('button', { name: 'Expand' }).click();
    const dialog = page.getByRole('dialog', { name: 'Evals' });
    await dialog.locator('.zelkor-evals__card', { hasText: 'New suite' }).click();
    await dialog.getByRole('button', { name: 'Run local' }).click();
    await expect.poll(() => dialog.locator('[data-eval-result]').count(), { timeout: 15_000 }).toBe(2);
    await dialog.getByRole('button', { name: 'Matrix', exact: true }).click();
    const matrix = dialog.locator('[data-eval-matrix]');
    expect(await matrix.locator('thead').innerText()).toContain('Defaults');
    expect(await matrix.locator('tfoot').innerText()).toContain('Pass rate');
    await dialog.getByRole('button', { name: 'Trends', exact: true }).click();
    await expect.poll(() => dialog.textContent()).toContain('Pass rate over the last 2 runs');
    expect(await dialog.textContent()).toContain('Case stability');
    expect(await dialog.locator('[data-eval-stability] tbody tr').count()).toBe(2);
    await page.waitForTimeout(200);
    await page.screenshot({ path: resolve(ARTIFACTS, 'evals-dialog-trends.png') });
    await dialog.getByRole('button', { name: 'Matrix', exact: true }).click();
    await page.screenshot({ path: resolve(ARTIFACTS, 'evals-dialog-matrix.png') });
    await page.keyboard.press('Escape');
    // The toasts of the runs sit over the lower part of the panel.
    // A toast may time out on its own between the count and the click, so each click is short and the end state is
    // what is checked.
    const dismiss = page.getByRole('button', { name: 'Dismiss notification' });
    for (let i = 0; i < 10 && (await dismiss.count()) > 0; i++) {
      await dismiss
        .first()
        .click({ timeout: 2_000 })
        .catch(() => undefined);
    }
    await expect.poll(() => page.locator('.zelkor-toast').count()).toBe(0);
    await panel.locator('[data-eval-suite]').first().click();
    await panel.locator('[data-eval-run]').first().click();

    await panel.getByRole('button', { name: 'Bring run to canvas' }).first().click();
    await expect
      .poll(() => page.locator('.zelkor-doc-tab, [role="tab"]').allInnerTexts())
      .toEqual(expect.arrayContaining([expect.stringMatching(/Case \d — eval run/)]));
    await session.close();
  }, 60_000);
});
