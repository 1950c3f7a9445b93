import { Injectable, Injector, inject } from '@angular/core';
import { PortalService, type PortalBlocker } from '../../cloud';
import { WorkflowService } from '../../workflow';
import { failure, success, type StudioAction } from '../studio-actions.logic';
import { givenBoolean, quoted } from './action-args.logic';

/** What the assistant is told when a blocker keeps the workflow from being published. */
export const PORTAL_BLOCKER_TEXTS: Readonly<Record<PortalBlocker, string>> = {
  'no-provider': 'Pick a cloud provider in Settings, Cloud first.',
  'no-worker-url': 'The cloud provider has no worker URL configured yet.',
  unsaved: 'Save the workflow before publishing it.',
  'read-only': 'This is a read-only preview; restore it before publishing.',
  invalid: 'The portal configuration on the canvas has errors that must be fixed first.',
};

/** The active workflow's visitor portal: its publish state and access-key labels, publishing and unpublishing. */
@Injectable({ providedIn: 'root' })
export class PortalActionSet {
  private readonly injector = inject(Injector);
  private readonly workflow = inject(WorkflowService);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get portal() {
    return this.injector.get(PortalService);
  }

  /** The worker's record as last read; a failed read leaves what the service had. */
  private async refresh(): Promise<void> {
    try {
      await this.portal.refresh();
    } catch {
      // The state already held still answers.
    }
  }

  actions(): StudioAction[] {
    const base = { surface: 'portal', minLevel: 'builder' } as const;
    return [
      {
        ...base,
        id: 'portal_read',
        label: 'Read the portal configuration',
        description: 'Returns the portal configuration of the active workflow (key labels, never key values).',
        access: 'read',
        risk: 'silent',
        activity: () => 'Reading the portal configuration',
        run: async () => {
          await this.refresh();
          const p = this.portal;
          const record = p.record();
          const blocker = p.blocker();
          const validation = p.validation();
          return success({
            hasPortalTrigger: p.hasPortalTrigger(),
            published: p.published(),
            url: p.url(),
            slug: record?.slug ?? null,
            blocker,
            blockerReason: blocker ? PORTAL_BLOCKER_TEXTS[blocker] : null,
            unreachable: p.unreachable(),
            workerOutOfDate: p.stale(),
            errors: validation?.errors ?? [],
            warnings: validation?.warnings ?? [],
            accessKeys: (record?.tokens ?? []).map((t) => ({ id: t.id, label: t.label, createdAt: t.createdAt })),
          });
        },
      },
      {
        ...base,
        id: 'portal_set_exposure',
        label: 'Change the portal exposure',
        description: "Publishes or unpublishes the active workflow's portal.",
        access: 'write',
        risk: 'confirm',
        params: { published: { type: 'boolean', description: 'true to publish, false to unpublish.', required: true } },
        activity: (a) => (givenBoolean(a, 'published') === false ? 'Unpublishing the portal' : 'Publishing the portal'),
        confirmSummary: (a) => {
          const name = quoted(this.workflow.activeName());
          return givenBoolean(a, 'published') === false
            ? `Unpublish ${name}? Its public URL stops working immediately.`
            : `Publish ${name} to a public portal endpoint? Anyone with the URL and an access key can trigger it.`;
        },
        run: async (a) => {
          const publish = givenBoolean(a, 'published');
          if (publish === undefined) return failure("Missing 'published'.");
          const p = this.portal;
          if (publish) {
            if (!p.hasPortalTrigger()) return failure('This workflow has no Portal trigger node, so there is nothing to publish.');
            const blocker = p.blocker();
            if (blocker) return failure(PORTAL_BLOCKER_TEXTS[blocker] ?? 'The workflow cannot be published yet.');
            if (!(await p.publish())) return failure('Publishing failed; see the toast for details.');
            return success({ published: true, url: p.url() }, { revertable: false });
          }
          // The record is only known after a read: without one every workflow would look unpublished.
          await this.refresh();
          if (!p.published()) return failure('This workflow is not published.');
          if (!(await p.unpublish())) return failure('Unpublishing failed; see the toast for details.');
          return success({ published: false }, { revertable: false });
        },
      },
    ];
  }
}
