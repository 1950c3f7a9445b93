import { makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { provideDialog, provideExpandedView, provideSidePanel } from '../frame';
import { PromptDialog } from './prompt-dialog/prompt-dialog.component';
import { PromptPanel } from './prompt-panel/prompt-panel.component';
import { PropertiesDialog } from './properties-dialog.component';
import { PropertiesPanel } from './properties-panel.component';
import { SkillEditorDialog } from './skills/skill-editor-dialog.component';
import { SkillsPanel } from './skills/skills-panel.component';

/** The Properties, Prompt and Skills tabs, the full views of Properties and Prompt, and the skill editor. */
export function providePropertiesPanes(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideSidePanel('properties', PropertiesPanel),
    provideSidePanel('prompt', PromptPanel),
    provideSidePanel('skills', SkillsPanel),
    provideExpandedView('properties'),
    provideExpandedView('prompt'),
    provideDialog(PropertiesDialog),
    provideDialog(PromptDialog),
    provideDialog(SkillEditorDialog),
  ]);
}
