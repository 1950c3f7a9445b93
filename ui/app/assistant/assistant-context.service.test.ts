import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { graphOf, node } from '../canvas/testing/fixtures';
import { AssistantContextService } from './assistant-context.service';
import { setupAssistantBed, teardownAssistantBed } from './testing/assistant-bed';

afterEach(() => teardownAssistantBed());

describe('documents in the assistant context', () => {
  it('lists the added open documents other than the active one, in tab order', async () => {
    const a = await setupAssistantBed();
    const context = TestBed.inject(AssistantContextService);
    const first = a.workflow.activeDocId()!;
    a.workflow.renameActive('First');
    a.workflow.replaceGraph(graphOf([node('agent-blank')]));
    a.workflow.newWorkflow();
    a.workflow.renameActive('Second');
    const second = a.workflow.activeDocId()!;
    context.toggle(first);
    context.toggle(second);
    expect(context.extraDocuments().map((d) => [d.name, d.workflowId, d.graph.nodes.length])).toEqual([['First', null, 1]]);
    a.workflow.activateDocument(first);
    expect(context.extraDocuments().map((d) => d.name)).toEqual(['Second']);
    context.toggle(second);
    expect(context.extraDocuments()).toEqual([]);
  });
});

describe('context items', () => {
  it('puts the active document first, keeps added ones in the order added and skips closed ones', async () => {
    const a = await setupAssistantBed();
    const context = TestBed.inject(AssistantContextService);
    const first = a.workflow.activeDocId()!;
    a.workflow.renameActive('First');
    a.workflow.newWorkflow();
    a.workflow.renameActive('Second');
    const second = a.workflow.activeDocId()!;
    a.workflow.newWorkflow();
    a.workflow.renameActive('Third');
    a.workflow.replaceGraph(graphOf([node('agent-blank'), node('agent-blank')]));
    const third = a.workflow.activeDocId()!;
    context.add(second);
    context.add(first);
    context.add(first);
    expect(context.extraDocIds()).toEqual([second, first]);
    expect(context.items().map((d) => [d.name, d.active, d.nodes])).toEqual([
      ['Third', true, 2],
      ['Second', false, 0],
      ['First', false, 0],
    ]);
    expect(context.has(third) && context.isActive(third)).toBe(true);
    a.workflow.closeDocument(second);
    expect(context.extraDocuments().map((d) => d.name)).toEqual(['First']);
    context.remove(first);
    expect(context.extras()).toEqual([]);
    context.add(first);
    context.clear();
    expect(context.extraDocIds()).toEqual([]);
  });
});
