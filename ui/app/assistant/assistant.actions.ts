import { inject, type EnvironmentProviders } from '@angular/core';
import { CommandPaletteService, PanelLayoutService, provideActions, type AnyAppAction, type AppAction, type OpenDocument } from '../frame';
import { AssistantContextService } from './assistant-context.service';

/** Build with AI (the command palette), and which documents the assistant sees, from the document tabs. */
export function provideAssistantActions(): EnvironmentProviders {
  return provideActions((): AnyAppAction[] => {
    const palette = inject(CommandPaletteService);
    const context = inject(AssistantContextService);
    const panels = inject(PanelLayoutService);

    // Adding a document shows the Assistant tab, wherever the user put it.
    const toggleContext = (doc: OpenDocument) => {
      const wasIn = context.has(doc.docId);
      context.toggle(doc.docId);
      if (!wasIn) panels.reveal('assistant');
    };
    const contextEntry: AppAction<OpenDocument> = {
      id: 'assistant.context',
      label: (doc) =>
        context.isActive(doc.docId)
          ? 'Always in assistant context'
          : context.has(doc.docId)
            ? 'Remove from assistant context'
            : 'Add to assistant context',
      icon: (doc) => (context.has(doc.docId) ? 'ti ti-eye-off' : 'ti ti-eye'),
      enabled: (doc) => !context.isActive(doc.docId),
      run: toggleContext,
      placements: [{ place: 'document-tab', group: 10, order: 10 }],
    };
    const contextMark: AppAction<OpenDocument> = {
      id: 'assistant.contextMark',
      label: "In the assistant's context",
      icon: 'ti ti-eye',
      visible: (doc) => context.has(doc.docId),
      placements: [{ place: 'document-tab-mark', group: 10, order: 10 }],
    };

    return [
      {
        id: 'assistant.buildWithAi',
        label: 'Build with AI',
        icon: 'ti ti-sparkles',
        shortcut: 'Ctrl+P',
        run: () => palette.open(),
        placements: [{ place: 'file', group: 20, order: 10 }],
      },
      // Ctrl+P opens the palette and closes it again.
      { id: 'assistant.togglePalette', label: 'Build with AI', key: 'togglePalette', run: () => palette.toggle() },
      contextEntry,
      contextMark,
    ];
  });
}
