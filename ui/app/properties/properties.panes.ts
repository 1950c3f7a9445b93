import { makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { provideDialog, provideExpandedView, provideSidePanel } from '../frame';
import { PromptDialog } from './prompt-dialog/prompt-dialog.component';
import { PromptPanel } from './prompt-panel/prompt-panel.component';
import { SkillEditorDialog } from './skills/skill-editor-dialog.component';
import { SkillsPanel } from './skills/skills-panel.component';

/** The Prompt and Skills tabs, the Prompt tab's full view, and the skill editor. */
export function providePropertiesPanes(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideSidePanel('prompt', PromptPanel),
    provideSidePanel('skills', SkillsPanel),
    provideExpandedView('prompt'),
    provideDialog(PromptDialog),
    provideDialog(SkillEditorDialog),
  ]);
}
