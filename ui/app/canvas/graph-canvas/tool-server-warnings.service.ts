import { Injectable, computed, effect, inject, untracked } from '@angular/core';
import { SettingsService } from '../../settings';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { mcpWarningText, type McpWarningContext } from '../overlays/overlays.logic';
import { CANVAS_MCP_OAUTH } from './canvas-inputs';

/**
 * Which tool-server nodes are not set up yet, and the secret flags and sign-in state that decide it, asked again
 * whenever a node's set-up or the sign-in state changes.
 */
@Injectable()
export class ToolServerWarnings {
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly settings = inject(SettingsService);
  private readonly oauth = inject(CANVAS_MCP_OAUTH);

  /** What a tool-server node's warning is decided from. */
  readonly context = computed<McpWarningContext>(() => {
    this.oauth.connectionChangeTick();
    return { secretFlags: this.settings.mcpSecretsConfigured(), isOauthConnected: (id: string) => this.oauth.isConnected(id) };
  });
  /** The tool-server nodes with a warning (independent of the viewport). */
  readonly nodeIds = computed(() => {
    const ctx = this.context();
    const nodes = this.store.graph().nodes.filter((n) => n.kind === 'mcp-tool');
    return new Set(nodes.filter((n) => mcpWarningText(n, ctx) !== null).map((n) => n.id));
  });

  constructor() {
    let lastFlagsKey = '';
    effect(() => {
      const counter = this.oauth.connectionChangeTick();
      const servers = this.store.graph().nodes.filter((n) => n.kind === 'mcp-tool');
      const key =
        counter +
        '|' +
        servers
          .map((n) => `${n.id}/${String(n.data['presetId'] ?? '')}/${String(n.data['envKeys'] ?? '')}/${String(n.data['authMode'] ?? '')}`)
          .join(',');
      if (key === lastFlagsKey) return;
      lastFlagsKey = key;
      untracked(() => {
        for (const node of servers) {
          const envKeys = Array.isArray(node.data['envKeys']) ? node.data['envKeys'].filter((k): k is string => typeof k === 'string') : [];
          if (envKeys.length > 0) {
            void this.settings.refreshMcpSecretFlags(node.id, envKeys);
            const presetId = node.data['presetId'];
            if (typeof presetId === 'string' && presetId !== '') void this.settings.refreshPresetSecretFlags(presetId, envKeys);
          }
          if (node.data['authMode'] === 'oauth') this.oauth.refresh(node.id);
        }
      });
    });
  }
}
