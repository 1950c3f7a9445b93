import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingsDialogService, ToastService } from '../frame';
import { SettingsService } from '../settings';
import { McpOAuthService } from '../tools';
import { teardownWorkflowTestBed } from '../workflow/testing/workflow-fakes';
import { renderPropertiesForm } from './testing/form-harness';

afterEach(() => teardownWorkflowTestBed());

const TOKEN = 'xoxb-typed-secret-123';

function fakeOAuth(connect: (nodeId: string, url: string, options: unknown) => Promise<string> = async () => 'token') {
  return {
    connect: vi.fn(connect),
    disconnect: vi.fn(async (_nodeId: string) => undefined),
    isConnected: vi.fn(async (_nodeId: string) => false),
    hasClientCredentials: vi.fn(async (_nodeId: string) => false),
    setClientCredentials: vi.fn(async (_nodeId: string, _clientId: string, _secret?: string) => undefined),
    redirectUriHint: () => 'http://127.0.0.1:8976/callback',
    openExternal: vi.fn(async (_url: string) => undefined),
  };
}

async function renderTools(oauth = fakeOAuth()) {
  const form = await renderPropertiesForm({ providers: [{ provide: McpOAuthService, useValue: oauth }] });
  const toast = TestBed.inject(ToastService);
  // A shown toast starts its dismiss timer, which every settle would then wait out.
  const success = vi.spyOn(toast, 'success').mockReturnValue(0);
  const error = vi.spyOn(toast, 'error').mockReturnValue(0);
  const settings = TestBed.inject(SettingsService);
  const button = (text: string) => [...form.el.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  const enter = async (selector: string) => {
    form.el.querySelector(selector)!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await form.settle();
    await form.settle();
  };
  return { ...form, oauth, success, error, settings, button, enter };
}

describe('tool-server credentials', () => {
  it('a node override is saved to the secret store only, then the form forgets it', async () => {
    const { el, add, button, type, settle, success, workflow, selection, settings } = await renderTools();
    const setSecret = vi.spyOn(settings, 'setMcpSecret');
    const slack = await add('mcp-preset:slack');
    expect(el.textContent).toContain('Credentials missing — set application defaults in Settings.');
    button('Advanced')!.click();
    await settle();
    await type('#panel-tool-secret-SLACK_BOT_TOKEN', TOKEN);
    button('Save')!.click();
    await settle();
    await settle();
    expect(setSecret).toHaveBeenCalledWith(slack.id, 'SLACK_BOT_TOKEN', TOKEN);
    expect(success).toHaveBeenCalledWith('Secret saved', 'SLACK_BOT_TOKEN');
    expect(el.textContent).toContain('Using node overrides — see Advanced below.');
    expect(el.textContent).toContain('Overridden on this node');
    expect(JSON.stringify(workflow.graph())).not.toContain(TOKEN);
    expect(JSON.stringify(success.mock.calls)).not.toContain(TOKEN);

    await type('#panel-tool-secret-SLACK_BOT_TOKEN', 'half-typed');
    const other = await add('data-transform');
    selection.selectNode(other.id);
    await settle();
    selection.selectNode(slack.id);
    await settle();
    expect(el.querySelector('#panel-tool-secret-SLACK_BOT_TOKEN')).toBeNull();
    button('Advanced')!.click();
    await settle();
    expect(el.querySelector<HTMLInputElement>('#panel-tool-secret-SLACK_BOT_TOKEN')!.value).toBe('');
  });

  it('Enter in an untouched field saves nothing; a typed then cleared field stores the empty text as a removal', async () => {
    const { add, button, type, settle, success, settings, enter } = await renderTools();
    const setSecret = vi.spyOn(settings, 'setMcpSecret');
    const node = await add('mcp-preset:slack');
    button('Advanced')!.click();
    await settle();
    await enter('#panel-tool-secret-SLACK_BOT_TOKEN');
    expect(setSecret).not.toHaveBeenCalled();
    await type('#panel-tool-secret-SLACK_BOT_TOKEN', 'x');
    await type('#panel-tool-secret-SLACK_BOT_TOKEN', '');
    button('Save')!.click();
    await settle();
    await settle();
    expect(setSecret).toHaveBeenCalledWith(node.id, 'SLACK_BOT_TOKEN', '');
    expect(success).toHaveBeenCalledWith('Secret removed', 'SLACK_BOT_TOKEN');
  });

  it('a failed save keeps the typed text and says why', async () => {
    const { add, button, type, settle, error, settings, el } = await renderTools();
    vi.spyOn(settings, 'setMcpSecret').mockRejectedValue(new Error('keychain locked'));
    await add('mcp-preset:slack');
    button('Advanced')!.click();
    await settle();
    await type('#panel-tool-secret-SLACK_BOT_TOKEN', 'abc');
    button('Save')!.click();
    await settle();
    await settle();
    expect(error).toHaveBeenCalledWith('Could not save secret', 'keychain locked');
    expect(el.querySelector<HTMLInputElement>('#panel-tool-secret-SLACK_BOT_TOKEN')!.value).toBe('abc');
  });

  it('"Configure defaults" opens the integrations page of the settings', async () => {
    const { add, button, settle } = await renderTools();
    const open = vi.spyOn(TestBed.inject(SettingsDialogService), 'open');
    await add('mcp-preset:slack');
    button('Configure defaults in Settings › Integrations')!.click();
    await settle();
    expect(open).toHaveBeenCalledWith('integrations');
  });
});

describe('tool-server sign-in', () => {
  it('a remote server without a set-up connects, then disconnects', async () => {
    const { el, add, workflow, settle, button, oauth, success } = await renderTools();
    const node = await add('mcp-preset:remote-mcp-oauth');
    expect(button('Connect')!.disabled).toBe(true);
    workflow.updateNodeData(node.id, { url: 'http://127.0.0.1:9/mcp' });
    await settle();
    expect(el.textContent).toContain('Not connected — click Connect to sign in.');
    button('Connect')!.click();
    await settle();
    await settle();
    expect(oauth.connect).toHaveBeenCalledWith(node.id, 'http://127.0.0.1:9/mcp', { fallbackClient: null });
    expect(el.textContent).toContain('Connected — this agent tool is ready to use.');
    expect(button('Reconnect')).toBeDefined();
    el.querySelector<HTMLButtonElement>('button[title="Disconnect (clear stored tokens)"]')!.click();
    await settle();
    await settle();
    expect(oauth.disconnect).toHaveBeenCalledWith(node.id);
    expect(success).toHaveBeenCalledWith('Disconnected', node.name);
    expect(el.textContent).toContain('Not connected — click Connect to sign in.');
  });

  it('a failed connect says why and lets the user try again', async () => {
    const oauth = fakeOAuth(async () => Promise.reject(new Error('access_denied')));
    const { add, workflow, settle, button, error } = await renderTools(oauth);
    const node = await add('mcp-preset:remote-mcp-oauth');
    workflow.updateNodeData(node.id, { url: 'http://127.0.0.1:9/mcp' });
    await settle();
    button('Connect')!.click();
    await settle();
    await settle();
    expect(error).toHaveBeenCalledWith('Could not connect', 'access_denied');
    expect(button('Connect')!.disabled).toBe(false);
  });

  it('a provider needing a client secret refuses an id alone, then saves both', async () => {
    const { el, add, type, settle, button, oauth, error, success } = await renderTools();
    const node = await add('mcp-preset:github-oauth');
    expect(el.textContent).toContain('One-time setup needed before you can connect.');
    expect(button('Connect')!.disabled).toBe(true);
    expect(el.querySelector<HTMLInputElement>('input[aria-label="Callback URL to register"]')!.value).toBe(
      'http://127.0.0.1:8976/callback',
    );
    await type('#panel-tool-client-id', ' my-client ');
    button('Save app credentials')!.click();
    await settle();
    expect(error).toHaveBeenCalledWith(
      'Client secret required',
      'This provider requires a client secret — generate one on the OAuth app page.',
    );
    expect(oauth.setClientCredentials).not.toHaveBeenCalled();
    await type('#panel-tool-client-secret', 'shh');
    button('Save app credentials')!.click();
    await settle();
    await settle();
    expect(oauth.setClientCredentials).toHaveBeenCalledWith(node.id, 'my-client', 'shh');
    expect(success).toHaveBeenCalledWith('OAuth app saved', 'Now click Connect to sign in.');
    expect(button('Connect')!.disabled).toBe(false);
    expect(button('OAuth app configured — change credentials')).toBeDefined();
    expect(el.querySelector('#panel-tool-client-id')).toBeNull();
  });

  it('a failed read of the sign-in state says why and shows the node as not connected', async () => {
    const oauth = fakeOAuth();
    oauth.isConnected.mockRejectedValue(new Error('keychain locked'));
    const { el, add, error } = await renderTools(oauth);
    await add('mcp-preset:remote-mcp-oauth');
    expect(error).toHaveBeenCalledWith('Could not read the stored credentials', 'keychain locked');
    expect(el.textContent).toContain('Not connected — click Connect to sign in.');
  });

  it('opens the registration page with the callback filled in', async () => {
    const { add, settle, button, oauth } = await renderTools();
    await add('mcp-preset:github-oauth');
    button('Open registration page')!.click();
    await settle();
    const url = oauth.openExternal.mock.calls[0][0] as string;
    expect(url).toContain(encodeURIComponent('http://127.0.0.1:8976/callback'));
    expect(url).not.toContain('{callback}');
  });
});

describe('HTTP tool', () => {
  it('adds required parameters, edits one and removes one', async () => {
    const { el, add, type, settle, data } = await renderTools();
    const node = await add('tool-http');
    expect(el.textContent).toContain('No named parameters yet');
    const addButton = el.querySelector<HTMLButtonElement>('button[title="Add a named parameter"]')!;
    addButton.click();
    addButton.click();
    await settle();
    await type('input[aria-label="Parameter 2 name"]', 'issueKey');
    expect(data(node.id)['params']).toEqual([
      { name: '', required: true },
      { name: 'issueKey', required: true },
    ]);
    el.querySelector<HTMLButtonElement>('button[title="Remove parameter"]')!.click();
    await settle();
    expect(data(node.id)['params']).toEqual([{ name: 'issueKey', required: true }]);
  });
});
