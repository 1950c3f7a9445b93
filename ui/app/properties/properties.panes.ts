import { makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { provideExpandedView, provideLazyDialog, provideSidePanel } from '../frame';
import { PromptPanel } from './prompt-panel/prompt-panel.component';
import { PropertiesPanel } from './properties-panel.component';
import { SkillsPanel } from './skills/skills-panel.component';

/** The Properties, Prompt and Skills tabs, the full views of Properties and Prompt, and the skill editor. */
export function providePropertiesPanes(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideSidePanel('properties', PropertiesPanel),
    provideSidePanel('prompt', PromptPanel),
    provideSidePanel('skills', SkillsPanel),
    provideExpandedView('properties'),
    provideExpandedView('prompt'),
    provideLazyDialog(() => import('./properties-dialog.component').then((m) => m.PropertiesDialog)),
    provideLazyDialog(() => import('./prompt-dialog/prompt-dialog.component').then((m) => m.PromptDialog)),
    provideLazyDialog(() => import('./skills/skill-editor-dialog.component').then((m) => m.SkillEditorDialog)),
  ]);
}
