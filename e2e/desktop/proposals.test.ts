import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, newProfile, queueDialogAnswer, type Profile } from './harness';
import { ManagedCloud, answerQuestion, menu, pressButton, reload, signIn, textOf, toastTexts } from './managed-cloud';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-proposals-${process.pid}`;
const CTRL = '\uE009';

const SPEC = {
  version: 1,
  id: 'wf-triage',
  name: 'Triage',
  graph: {
    nodes: [
      {
        id: 'start',
        name: 'Start',
        kind: 'manual-trigger',
        category: 'trigger',
        icon: 'ti ti-player-play',
        position: { x: 80, y: 120 },
        ports: [{ id: 'start-out', name: 'Start', role: 'message-out' }],
        data: {},
      },
      {
        id: 'agent',
        name: 'Agent',
        kind: 'agent',
        category: 'agent',
        icon: 'ti ti-robot',
        position: { x: 360, y: 120 },
        ports: [{ id: 'agent-in', name: 'Task', role: 'message-in' }],
        data: { prompt: 'Sort the ticket.' },
      },
    ],
    connections: [{ id: 'c1', outputId: 'start-out-out', inputId: 'agent-in-in', kind: 'handoff' }],
  },
  savedAt: '2026-12-01T00:00:00.000Z',
};

const sidebarTab = (app: AppSession, label: string) =>
  app.waitFor(() =>
    app.execute<boolean>(
      `const tab = [...document.querySelectorAll('app-sidebar .zelkor-tab')].find((t) => t.textContent.trim() === arguments[0]);
       tab?.click();
       return !!tab;`,
      label,
    ),
  );

describe('change proposals in the desktop app', () => {
  const cloud = new ManagedCloud();
  let base: string;
  let profile: Profile;
  let app: AppSession;
  let workflowId = '';

  beforeAll(async () => {
    cloud.stand.profile = { level: 'builder', owners: [] };
    base = await cloud.start();
    profile = newProfile();
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
    await app.execute('localStorage.setItem("zelkor.layout.cloudProvider", JSON.stringify("zelkor"))');
    await signIn(app, base, cloud.stand.token);
    // A builder saved the workflow here and it is deployed as it stands.
    const file = join(profile.home, 'triage.zelkor.json');
    writeFileSync(file, JSON.stringify(SPEC));
    queueDialogAnswer(profile, file);
    await menu(app, 'File', 'Import');
    await app.waitFor(
      () => app.execute<boolean>('return [...document.querySelectorAll(".zelkor-doctab")].some((t) => t.textContent.includes("Triage"))'),
      15_000,
    );
    await app.keys([CTRL, 's']);
    await sidebarTab(app, 'Workflows');
    await app.waitFor(async () => {
      workflowId = await app.execute<string>(
        'return document.querySelector("app-workflows-panel [data-workflow-id]")?.getAttribute("data-workflow-id") ?? ""',
      );
      return workflowId !== '';
    }, 15_000);
    cloud.deployed.set(workflowId, { ...SPEC, id: workflowId });
  }, 90_000);
  afterAll(async () => {
    await app?.invoke('set_secret', { key: 'zelkor-auth:device-token', value: '' });
    await app?.close();
    await cloud.stop();
  });

  it('an editor opens the deployed workflow to propose, changes a prompt and submits it for review', async () => {
    cloud.stand.profile = { level: 'editor', owners: [] };
    await reload(app, '.zelkor-toolbar__avatar');
    await sidebarTab(app, 'Workflows');
    await app.waitFor(
      () => app.execute<boolean>('return !!document.querySelector("app-cloud-library .zelkor-cloud-library__card")'),
      15_000,
    );
    await app.execute('document.querySelector("app-cloud-library .zelkor-cloud-library__card").click()');
    await app.waitFor(async () => cloud.of('GET', `/agents/workflow-agent/${workflowId}/workflow`).length > 0, 10_000);
    await new Promise((r) => setTimeout(r, 500));
    // The agent's header on the canvas, where the deployed layout puts it.
    await app.clickAt([470, 135]);
    await sidebarTab(app, 'Prompt');
    await app.waitFor(() => app.execute<boolean>('return !!document.querySelector("app-prompt-panel textarea")'), 10_000);
    await app.execute(
      `const box = document.querySelector('app-prompt-panel textarea');
       box.value = 'Sort the ticket and **tag** its team.';
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await app.keys([CTRL, 's']);
    await app.waitFor(async () => cloud.of('POST', `/api/proposals/${workflowId}`).length === 1, 15_000);
    const [sent] = cloud.of('POST', `/api/proposals/${workflowId}`);
    expect(Object.keys(sent.body as object).sort()).toEqual(['connections', 'liveSpec', 'spec']);
    expect(sent.body).toMatchObject({
      spec: { id: workflowId, graph: { nodes: [{}, { data: { prompt: 'Sort the ticket and **tag** its team.' } }] } },
      liveSpec: { id: workflowId, graph: { nodes: [{}, { data: { prompt: 'Sort the ticket.' } }] } },
    });
    await app.waitFor(async () => (await toastTexts(app)).some((t) => t.includes('Sent for review')), 10_000);
  });

  it('a builder reviews it from the cloud dialog and publishes it', async () => {
    cloud.stand.profile = { level: 'builder', owners: [] };
    await reload(app, '.zelkor-toolbar__avatar');
    await sidebarTab(app, 'Workflows');
    await app.waitFor(
      () => app.execute<boolean>(`return !!document.querySelector('app-workflows-panel [data-workflow-id="${workflowId}"]')`),
      15_000,
    );
    await app.execute(`document.querySelector('app-workflows-panel [data-workflow-id="${workflowId}"]').click()`);
    await app.execute('document.querySelector(\'.zelkor-toolbar button[aria-label="Cloud"]\').click()');
    await app.waitFor(async () => (await textOf(app, 'app-cloud-dialog')).includes('A change is waiting for your review.'), 15_000);
    await pressButton(app, 'app-cloud-dialog', 'Review it');
    const review = 'app-proposal-review-dialog';
    await app.waitFor(async () => (await textOf(app, review)).includes('Prompt on "Agent"'), 15_000);
    const text = await textOf(app, review);
    expect(text).toContain('Proposed changes');
    expect(text).toContain('Awaiting review');
    await app.screenshot('desktop-proposal-review');

    await pressButton(app, `${review} footer`, 'Publish');
    await answerQuestion(app, 'Publish this change?');
    await app.waitFor(async () => (await toastTexts(app)).some((t) => t.includes('Proposal published')), 15_000);
    expect(
      cloud.stand.requests.some((r) => r.method === 'POST' && r.path.endsWith('/publish') && r.path.startsWith('/api/proposals/')),
    ).toBe(true);
  });
});
