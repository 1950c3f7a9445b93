import { inject, provideEnvironmentInitializer, type EnvironmentProviders } from '@angular/core';
import { StudioActionRegistry } from '../studio-action-registry.service';
import { ConnectionActionSet } from './connection.actions';
import { PromptActionSet } from './prompt.actions';
import { RunActionSet } from './run.actions';
import { SettingsActionSet } from './settings.actions';
import { SkillActionSet } from './skill.actions';
import { WebActionSet } from './web.actions';
import { WorkflowActionSet } from './workflow.actions';

/** Adds the action sets after the graph set, in registry order: prompt, run, workflow, skill, connection, settings, web. */
export function addStudioActionSets(registry: StudioActionRegistry): void {
  registry.add(inject(PromptActionSet).actions());
  registry.add(inject(RunActionSet).actions());
  registry.add(inject(WorkflowActionSet).actions());
  registry.add(inject(SkillActionSet).actions());
  registry.add(inject(ConnectionActionSet).actions());
  registry.add(inject(SettingsActionSet).actions());
  registry.add(inject(WebActionSet).actions());
}

/** The root calls this once, so the assistant reaches the studio beyond the canvas. */
export function provideStudioActionSets(): EnvironmentProviders {
  return provideEnvironmentInitializer(() => addStudioActionSets(inject(StudioActionRegistry)));
}
