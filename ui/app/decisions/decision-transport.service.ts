import { Injectable, computed, inject } from '@angular/core';
import { WEB_FETCH_CLOUD } from '../connections';
import { SettingsService } from '../settings';
import { DesktopBridgeService } from '../shell';
import { CloudDecisionClient, DecisionClient } from './decision-client.logic';
import { DEFAULT_DECISION_MODEL, type DecisionEvaluator } from './decision.logic';
import { HostDecisionClient, decisionBackendLabel, resolveDecisionBackend } from './decision-transport.logic';

/**
 * How the studio reaches the decision service: the user's own Kestrova key (through the host in the desktop
 * app, directly from a browser page) or the managed cloud's decision route with the cloud session. Every
 * feature that asks gets its client here and works the same whichever backend answers.
 */
@Injectable({ providedIn: 'root' })
export class DecisionTransport {
  private readonly settings = inject(SettingsService);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly cloud = inject(WEB_FETCH_CLOUD);

  readonly backend = computed(() =>
    resolveDecisionBackend(this.settings.decisionSource(), this.settings.decisionKeyConfigured(), this.cloud.signedIn()),
  );
  readonly available = computed(() => this.backend() !== null);
  readonly backendLabel = computed(() => decisionBackendLabel(this.backend()));

  /** A client for the backend that resolves now, or null when none does. */
  create(): DecisionEvaluator | null {
    switch (this.backend()) {
      case 'byo':
        if (this.desktopBridge.isDesktop) {
          return new HostDecisionClient((body) => this.desktopBridge.invoke('decision_evaluate', { body }));
        }
        return new DecisionClient(() => this.settings.browserDecisionKey());
      case 'zelkor-cloud':
        return new CloudDecisionClient(this.cloud);
      default:
        return null;
    }
  }

  defaultModel(): string {
    return this.settings.decisionModel().trim() || DEFAULT_DECISION_MODEL;
  }
}
