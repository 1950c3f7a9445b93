import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { node } from '../../canvas/testing/fixtures';
import { CloudDeployService } from '../../cloud';
import { ConnectionService } from '../../connections';
import { SettingsService } from '../../settings';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const CONNECTION_SECRET = 'tok-connection-4f9a1c';
const PROVIDER_KEY = 'sk-provider-77e2b0d';
const WORKER_TOKEN = 'wkr-token-30c8aa';

/** Arguments for the read actions that need some; the others run without. */
const ARGS: Record<string, Record<string, unknown>> = {
  prompt_read: { nodeId: 'h' },
  prompt_library_read: { promptId: 'builtin:agent-writer' },
  run_read: { runId: 'r-none' },
  eval_read_suite: { suiteId: 'suite-none' },
  eval_read_results: { suiteId: 'suite-none' },
  skill_read: { skillId: 'skill-none' },
  workflow_read: { workflowId: 'wf-none' },
  web_fetch: { url: 'example.com' },
  web_search: { query: 'crm token' },
};

describe('no secret reaches an action result', () => {
  it.each([
    ['the desktop app, with the secrets in the keychain', true],
    ['a browser, with the provider key held by the page', false],
  ])('every read action, in %s', async (_label, desktop) => {
    const a = await setupActionSetsBed({ desktop, database: true });
    const keychain = new Map<string, string>();
    a.bed.host.handle('set_secret', (args) => keychain.set(String(args['key']), String(args['value'])));
    a.bed.host.handle('set_provider_key', (args) => keychain.set(`provider:${String(args['provider'])}`, String(args['key'])));
    a.bed.host.handle('has_secret', (args) => keychain.has(String(args['key'])));
    a.bed.host.handle('web_fetch', (args) => ({
      status: 200,
      finalUrl: String(args['url']),
      contentType: 'text/html',
      body: '<p>page</p>',
      truncated: false,
    }));
    a.load({ nodes: [{ ...node('data-http-request'), id: 'h', name: 'Fetch' }], connections: [] });
    await TestBed.inject(SettingsService).setProviderKey('openai', PROVIDER_KEY);
    TestBed.inject(CloudDeployService).setToken(WORKER_TOKEN);
    if (desktop) {
      const connections = TestBed.inject(ConnectionService);
      const record = await connections.create({ name: 'CRM', type: 'http', secretKeys: ['token'] });
      await connections.writeSecret(record.id, 'token', CONNECTION_SECRET);
      expect(keychain.get(`conn:${record.id}:token`)).toBe(CONNECTION_SECRET);
    }

    const reads = a.registry.available('read');
    expect(reads.map((r) => r.id)).toEqual(expect.arrayContaining(['connection_list', 'deploy_read_state', 'portal_read', 'backup_list']));
    for (const action of reads) {
      const result = JSON.stringify(await a.registry.execute(action.id, ARGS[action.id] ?? {}));
      expect(result, action.id).not.toContain(CONNECTION_SECRET);
      expect(result, action.id).not.toContain(PROVIDER_KEY);
      expect(result, action.id).not.toContain(WORKER_TOKEN);
    }
  });
});
