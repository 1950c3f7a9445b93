import { inject, type Provider } from '@angular/core';
import { STUDIO_ACTION_SETS } from '../studio-action-registry.service';
import type { StudioAction } from '../studio-actions.logic';
import { ConnectionActionSet } from './connection.actions';
import { EvalActionSet } from './eval.actions';
import { PortalActionSet } from './portal.actions';
import { PromptActionSet } from './prompt.actions';
import { RunActionSet } from './run.actions';
import { SettingsActionSet } from './settings.actions';
import { SkillActionSet } from './skill.actions';
import { UsageActionSet } from './usage.actions';
import { WebActionSet } from './web.actions';
import { WorkflowActionSet } from './workflow.actions';

/** The action sets after the graph set, in registry order: prompt, eval, run, workflow, skill, connection, portal, usage, settings, web. */
export function studioActionSets(): StudioAction[] {
  return [
    ...inject(PromptActionSet).actions(),
    ...inject(EvalActionSet).actions(),
    ...inject(RunActionSet).actions(),
    ...inject(WorkflowActionSet).actions(),
    ...inject(SkillActionSet).actions(),
    ...inject(ConnectionActionSet).actions(),
    ...inject(PortalActionSet).actions(),
    ...inject(UsageActionSet).actions(),
    ...inject(SettingsActionSet).actions(),
    ...inject(WebActionSet).actions(),
  ];
}

/** The root calls this once, so the assistant reaches the studio beyond the canvas. */
export function provideStudioActionSets(): Provider {
  return { provide: STUDIO_ACTION_SETS, useFactory: studioActionSets };
}
