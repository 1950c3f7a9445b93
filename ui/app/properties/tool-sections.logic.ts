/** Rules of the agent-tool editors: HTTP tool parameters, tool-server credentials and OAuth sign-in. */
import type { McpPreset } from '../workflow/logic';

export interface HttpToolParam {
  name: string;
  required?: boolean;
  description?: string;
}

export const HTTP_TOOL_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'] as const;

export function withAddedToolParam(params: readonly HttpToolParam[]): HttpToolParam[] {
  return [...params, { name: '', required: true }];
}

/** A parameter counts as required unless it says otherwise. */
export function paramRequired(param: HttpToolParam): boolean {
  return param.required !== false;
}

export type SecretFlags = Readonly<Record<string, boolean>>;

export function nodeSecretFlag(nodeId: string, name: string): string {
  return `${nodeId}:${name}`;
}

export function presetSecretFlag(presetId: string, name: string): string {
  return `preset:${presetId}:${name}`;
}

export interface SecretStatus {
  text: string;
  fine: boolean;
}

/** The credential line of a local preset: node overrides first, then full application defaults, else missing. */
export function presetSecretStatus(nodeId: string, preset: McpPreset, flags: SecretFlags): SecretStatus | null {
  const names = preset.envSchema.map((f) => f.name);
  if (names.length === 0) return null;
  const own = (name: string) => flags[nodeSecretFlag(nodeId, name)] === true;
  const byDefault = (name: string) => flags[presetSecretFlag(preset.id, name)] === true;
  if (names.some(own)) return { text: 'Using node overrides — see Advanced below.', fine: false };
  if (names.every((name) => own(name) || byDefault(name))) return { text: 'Using application defaults.', fine: true };
  return { text: 'Credentials missing — set application defaults in Settings.', fine: false };
}

export type SecretRowVariant = 'override' | 'stored';

export interface SecretRowState {
  mark: string | null;
  placeholder: string;
  removable: boolean;
  removeTitle: string;
}

/** How one secret row reads: an override row inside Advanced, or a remote preset's stored secret. */
export function secretRowState(
  nodeId: string,
  presetId: string,
  field: { name: string; placeholder?: string },
  flags: SecretFlags,
  variant: SecretRowVariant,
): SecretRowState {
  const own = flags[nodeSecretFlag(nodeId, field.name)] === true;
  const byDefault = flags[presetSecretFlag(presetId, field.name)] === true;
  const override = variant === 'override';
  if (own) {
    return {
      mark: override ? 'Overridden on this node' : 'Stored',
      placeholder: override ? '••••••••  (override stored)' : '••••••••  (stored)',
      removable: true,
      removeTitle: override ? 'Remove override (revert to application default)' : 'Remove stored secret',
    };
  }
  return {
    mark: byDefault ? 'Using application default' : null,
    placeholder: byDefault ? 'Using app default' : (field.placeholder ?? ''),
    removable: false,
    removeTitle: '',
  };
}

/** The toast of a save: a blank text removes the stored value. */
export function secretSavedTitle(typed: string): string {
  return typed === '' ? 'Secret removed' : 'Secret saved';
}

export interface OAuthView {
  clientAvailable: boolean;
  panelVisible: boolean;
  status: { text: string; fine: boolean };
  connectLabel: string;
  connectDisabled: boolean;
  panelToggleLabel: string | null;
}

export interface OAuthState {
  connected: boolean;
  ownClient: boolean;
  panelOpen: boolean;
  connecting: boolean;
  url: string;
}

/** What the sign-in block shows for a node, from its preset's set-up and the form's state. */
export function oauthView(preset: McpPreset | undefined, state: OAuthState): OAuthView {
  const setup = preset?.oauthSetup;
  const clientAvailable = state.ownClient || setup?.defaultClient !== undefined;
  const needsSetup = setup !== undefined && !clientAvailable;
  const panelVisible = setup !== undefined && (!clientAvailable || state.panelOpen);
  const status = state.connected
    ? { text: 'Connected — this agent tool is ready to use.', fine: true }
    : needsSetup
      ? { text: 'One-time setup needed before you can connect.', fine: false }
      : { text: 'Not connected — click Connect to sign in.', fine: false };
  let panelToggleLabel: string | null = null;
  if (!panelVisible && setup !== undefined && clientAvailable) {
    panelToggleLabel = state.ownClient ? 'OAuth app configured — change credentials' : 'Using a custom OAuth app instead';
  }
  return {
    clientAvailable,
    panelVisible,
    status,
    connectLabel: state.connecting ? 'Connecting…' : state.connected ? 'Reconnect' : 'Connect',
    connectDisabled: state.connecting || state.url.trim() === '' || needsSetup,
    panelToggleLabel,
  };
}

export type ClientSaveCheck = { kind: 'ignore' } | { kind: 'secret-required' } | { kind: 'save'; clientId: string; secret: string };

/** A blank id does nothing; a provider needing a secret refuses an id alone. */
export function clientSaveCheck(preset: McpPreset | undefined, clientId: string, secret: string): ClientSaveCheck {
  const id = clientId.trim();
  if (id === '') return { kind: 'ignore' };
  if (preset?.oauthSetup?.needsClientSecret && secret.trim() === '') return { kind: 'secret-required' };
  return { kind: 'save', clientId: id, secret };
}

/** The registration page with the redirect address filled in. */
export function registrationUrl(template: string, redirectUri: string): string {
  return template.split('{callback}').join(encodeURIComponent(redirectUri));
}

/** The preset's built-in client in the form the sign-in flow takes, if it has one. */
export function fallbackClient(preset: McpPreset | undefined): { client_id: string; client_secret: string } | null {
  const client = preset?.oauthSetup?.defaultClient;
  return client ? { client_id: client.clientId, client_secret: client.clientSecret } : null;
}

/** The error text of a failed call, whatever was thrown. */
export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
