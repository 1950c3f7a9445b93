import { signal } from '@angular/core';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NODE_CATALOG, WorkflowService, type WorkflowNode } from '../../workflow';
import { setupWorkflowTestBed, teardownWorkflowTestBed } from '../../workflow/testing/workflow-fakes';
import { catalogCandidates } from '../assist.logic';
import type { DecisionAnswer } from '../decision.logic';
import { DecisionTransport } from '../decision-transport.service';
import { candidateChoice } from '../suggestions.logic';
import { HeldEvaluator } from '../testing';
import { PaletteAssist } from './palette-assist.component';

/** The label the question offers for a catalog entry (labels are made unique across the whole catalog). */
function labelOf(entryId: string, withTriggers = true): string {
  const candidates = catalogCandidates(NODE_CATALOG, withTriggers);
  return candidateChoice(candidates).labels[candidates.findIndex((c) => c.id === entryId)];
}

const choice = (probabilities: Record<string, number>): DecisionAnswer => ({
  type: 'choice',
  choice: Object.keys(probabilities)[0] ?? '',
  probabilities,
  confidence: 0.5,
});

let evaluator: HeldEvaluator;
let available: ReturnType<typeof signal<boolean>>;
let fixture: ComponentFixture<PaletteAssist>;
let added: string[];
let addedAfter: [string, string][];

beforeEach(async () => {
  evaluator = new HeldEvaluator();
  available = signal(true);
  added = [];
  addedAfter = [];
  setupWorkflowTestBed({
    providers: [{ provide: DecisionTransport, useValue: { available, create: () => evaluator, defaultModel: () => 'tovik-7' } }],
  });
  await TestBed.inject(WorkflowService).whenStarted();
  fixture = TestBed.createComponent(PaletteAssist);
  fixture.componentRef.setInput('add', (id: string) => added.push(id));
  fixture.componentRef.setInput('addAfter', (id: string, anchor: string) => addedAfter.push([id, anchor]));
  await settle();
});
afterEach(() => teardownWorkflowTestBed());

async function settle(): Promise<void> {
  for (let i = 0; i < 3; i += 1) {
    await fixture.whenStable();
    fixture.detectChanges();
  }
}

const root = () => fixture.nativeElement as HTMLElement;
const section = (name: string) => root().querySelector<HTMLElement>(`[data-assist="${name}"]`);
/** The section's texts in order, one per heading, label, percentage, note or button. */
const textOf = (name: string) => {
  const el = section(name);
  if (!el) return null;
  const parts = el.querySelectorAll('h4, p, .zelkor-assist__ask, .zelkor-assist__label, .zelkor-assist__percent');
  return Array.from(parts, (p) => p.textContent!.trim()).join(' ');
};
const button = (name: string) => section(name)!.querySelector<HTMLButtonElement>('button')!;

/** What the palette hands over after a search: the text, and whether its text search found nothing. */
async function search(text: string, noMatches = true): Promise<void> {
  fixture.componentRef.setInput('query', text);
  fixture.componentRef.setInput('noMatches', noMatches);
  await settle();
}

async function select(node: WorkflowNode | null): Promise<void> {
  fixture.componentRef.setInput('selected', node);
  await settle();
}

describe('find by meaning', () => {
  it.each([
    ['two characters', 'zq', true, null],
    ['a text match', 'manual', false, null],
    ['three characters without a match', 'zqx', true, 'Find by meaning with Orvalis'],
  ])('with %s the section reads %s', async (_, text, noMatches, shown) => {
    await search(text, noMatches);
    expect(textOf('meaning')).toBe(shown);
  });

  it('is not offered without a decision backend', async () => {
    available.set(false);
    await search('pull rows nightly');
    expect(section('meaning')).toBeNull();
  });

  it('asks with the search text, lists matches with percentages, and adds the one clicked', async () => {
    await search('pull rows from postgres');
    button('meaning').click();
    await settle();
    expect(textOf('meaning')).toBe('Thinking');
    const request = evaluator.asked[0];
    expect(request.state).toEqual({ search: 'pull rows from postgres' });
    expect(Object.keys(request.questions)).toEqual(['match']);
    const sql = labelOf('data-sql-query');
    evaluator.answer(0, { match: choice({ [sql]: 0.714, [labelOf('data-transform')]: 0.2, [labelOf('trigger-manual')]: 0.04 }) });
    await settle();
    expect(textOf('meaning')).toBe(`Closest matches ${sql} 71% ${labelOf('data-transform')} 20%`);
    const first = section('meaning')!.querySelectorAll<HTMLButtonElement>('.zelkor-assist__item')[0];
    expect(first.title).toBe(`Add ${sql}`);
    first.click();
    expect(added).toEqual(['data-sql-query']);
  });

  it.each([
    [
      'no entry above the floor',
      (e: HeldEvaluator) => e.answer(0, { match: choice({ [labelOf('data-sql-query')]: 0.04 }) }),
      'Nothing in the palette fits that.',
    ],
    ['a failing service', (e: HeldEvaluator) => e.fail(0), 'Orvalis could not answer right now.'],
  ])('shows %s', async (_, reply, text) => {
    await search('pull rows from postgres');
    button('meaning').click();
    await settle();
    reply(evaluator);
    await settle();
    expect(textOf('meaning')).toBe(text);
  });

  it('drops an answer that arrives after the search text changed', async () => {
    await search('pull rows from postgres');
    button('meaning').click();
    await settle();
    await search('pull rows from mysql');
    expect(textOf('meaning')).toBe('Find by meaning with Orvalis');
    evaluator.answer(0, { match: choice({ [labelOf('data-sql-query')]: 0.9 }) });
    await settle();
    expect(textOf('meaning')).toBe('Find by meaning with Orvalis');
  });
});

describe('next step', () => {
  async function selectTrigger() {
    const workflow = TestBed.inject(WorkflowService);
    const trigger = workflow.addNodeFromCatalog('trigger-manual', { x: 100, y: 60 })!;
    await select(trigger);
    return { workflow, trigger };
  }

  it('is offered only for a node with a message output', async () => {
    const workflow = TestBed.inject(WorkflowService);
    await select(workflow.addNodeFromCatalog('tool-http', { x: 0, y: 0 }));
    expect(section('next')).toBeNull();
  });

  it('asks about the selected node and hands the pick over with its anchor', async () => {
    const { workflow, trigger } = await selectTrigger();
    expect(textOf('next')).toBe('Suggest what comes after Manual Trigger');
    button('next').click();
    await settle();
    const request = evaluator.asked[0];
    expect(request.state).toEqual({
      workflow: workflow.activeDoc()!.name,
      selected: 'Manual Trigger (manual-trigger): Starts the workflow from the Run button.',
      existing_steps: 'Manual Trigger (manual-trigger)',
    });
    const offered = Object.keys((request.questions['next'] as { criteria: Record<string, string> }).criteria);
    expect(offered).not.toContain(labelOf('trigger-manual'));
    const agent = labelOf('agent-writer', false);
    evaluator.answer(0, { next: choice({ [agent]: 0.62, [labelOf('data-transform', false)]: 0.07 }) });
    await settle();
    expect(textOf('next')).toBe(`After Manual Trigger ${agent} 62%`);
    const item = section('next')!.querySelector<HTMLButtonElement>('.zelkor-assist__item')!;
    expect(item.title).toBe(`Add ${agent} and connect it`);
    item.click();
    expect(addedAfter).toEqual([['agent-writer', trigger.id]]);
  });

  it('shows "No confident suggestion." below the floor and drops a late answer for another node', async () => {
    const { workflow } = await selectTrigger();
    button('next').click();
    await settle();
    evaluator.answer(0, { next: choice({ [labelOf('agent-writer', false)]: 0.07 }) });
    await settle();
    expect(textOf('next')).toBe('No confident suggestion.');

    await select(workflow.addNodeFromCatalog('data-transform', { x: 0, y: 300 }));
    button('next').click();
    await settle();
    await select(workflow.graph().nodes[0]);
    evaluator.answer(1, { next: choice({ [labelOf('agent-writer', false)]: 0.9 }) });
    await settle();
    expect(textOf('next')).toBe('Suggest what comes after Manual Trigger');
  });
});
