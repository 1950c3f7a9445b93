import { ChangeDetectionStrategy, Component, input } from '@angular/core';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { WorkflowService, type WorkflowNode } from '../../workflow';
import { setupWorkflowTestBed, teardownWorkflowTestBed } from '../../workflow/testing/workflow-fakes';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { NodeDragService } from '../node-drag.service';
import { SelectionService } from '../selection.service';
import { PALETTE_ASSIST, PaletteAssistSlot } from './palette-assist-slot';

/** Stands in for the assistant the root puts in the slot: shows what the palette hands it. */
@Component({
  selector: 'app-assist-probe',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<p class="probe">{{ query() }}|{{ noMatches() }}|{{ selected()?.name ?? '-' }}</p>`,
})
class AssistProbe {
  static last: AssistProbe | null = null;
  readonly query = input('');
  readonly noMatches = input(false);
  readonly selected = input<WorkflowNode | null>(null);
  readonly add = input<(entryId: string) => void>(() => undefined);
  readonly addAfter = input<(entryId: string, anchorId: string) => void>(() => undefined);
  constructor() {
    AssistProbe.last = this;
  }
}

let fixture: ComponentFixture<PaletteAssistSlot>;
let workflow: WorkflowService;

async function settle(): Promise<void> {
  for (let i = 0; i < 3; i += 1) {
    await fixture.whenStable();
    fixture.detectChanges();
  }
}

beforeEach(async () => {
  setupWorkflowTestBed({
    providers: [
      { provide: CANVAS_DOCUMENT_STORE, useExisting: WorkflowService },
      { provide: PALETTE_ASSIST, useValue: () => Promise.resolve(AssistProbe) },
    ],
  });
  workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  fixture = TestBed.createComponent(PaletteAssistSlot);
  await settle();
});
afterEach(() => teardownWorkflowTestBed());

const probeText = () => (fixture.nativeElement as HTMLElement).querySelector('.probe')?.textContent ?? null;

describe('the palette assist slot', () => {
  it('hands the assistant the search, whether the text search found nothing, and the selected node', async () => {
    expect(probeText()).toBe('|false|-');
    fixture.componentRef.setInput('query', 'zzqx');
    fixture.componentRef.setInput('noMatches', true);
    await settle();
    expect(probeText()).toBe('zzqx|true|-');
    const trigger = workflow.addNodeFromCatalog('trigger-manual', { x: 0, y: 0 })!;
    TestBed.inject(SelectionService).selectNode(trigger.id);
    fixture.componentRef.setInput('query', 'manual');
    fixture.componentRef.setInput('noMatches', false);
    await settle();
    expect(probeText()).toBe('manual|false|Manual Trigger');
  });

  it('adds a match the way a palette click does', async () => {
    AssistProbe.last!.add()('data-transform');
    expect(TestBed.inject(NodeDragService).addRequest()?.entryId).toBe('data-transform');
  });

  it('adds a next step 300 px to the right of its anchor, wired from it, and selects it', async () => {
    const trigger = workflow.addNodeFromCatalog('trigger-manual', { x: 120, y: 40 })!;
    AssistProbe.last!.addAfter()('agent-writer', trigger.id);
    const added = workflow.graph().nodes.find((n) => n.id !== trigger.id)!;
    expect(added.position).toEqual({ x: 420, y: 40 });
    const out = trigger.ports.find((p) => p.role === 'message-out')!;
    const into = added.ports.find((p) => p.role === 'message-in')!;
    expect(workflow.graph().connections.map((c) => [c.outputId, c.inputId])).toEqual([[`${out.id}-out`, `${into.id}-in`]]);
    expect(TestBed.inject(SelectionService).selectedNodeId()).toBe(added.id);
  });

  it('adds a step without a message input unwired, and nothing for an anchor no longer in the graph', async () => {
    const trigger = workflow.addNodeFromCatalog('trigger-manual', { x: 0, y: 0 })!;
    AssistProbe.last!.addAfter()('tool-http', trigger.id);
    expect(workflow.graph().nodes.map((n) => n.kind)).toEqual(['manual-trigger', 'http-tool']);
    expect(workflow.graph().connections).toEqual([]);
    AssistProbe.last!.addAfter()('agent-writer', 'gone');
    expect(workflow.graph().nodes).toHaveLength(2);
  });
});
