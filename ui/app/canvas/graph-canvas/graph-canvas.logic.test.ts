import { describe, expect, it } from 'vitest';
import { CONNECTION_RULE_TEXTS, NODE_CATALOG, PALETTE_CATEGORIES, type WorkflowNode } from '../../workflow';
import { graphOf, node, port, wire } from '../testing/fixtures';
import {
  boxHintPlacement,
  canvasMenuItems,
  clickAddPoint,
  editorTabFor,
  finishRetarget,
  finishWire,
  isEditingTarget,
  minimapPlacement,
  visibleInset,
  wheelZoomFactor,
  type FrameLayout,
} from './graph-canvas.logic';

const writer = node('agent-writer', 0, 0, 'Writer');
const reviewer = node('agent-reviewer', 400, 0, 'Reviewer');
const editor = node('agent-blank', 400, 300, 'Editor');
const http = node('tool-http', 0, 300, 'HTTP');
/** A data step that somehow carries a tools port (hand-edited file): the data-as-tool rule still refuses it. */
const sql: WorkflowNode = (() => {
  const n = node('data-sql-query', 800, 0, 'SQL');
  return { ...n, ports: [...n.ports, { id: n.id + '-tools', name: 'Tools', role: 'tools' }] };
})();
const handoff = wire(writer, 'Result', reviewer, 'Task');
const graph = graphOf([writer, reviewer, editor, http, sql], [handoff]);

describe('finishing a drawn wire', () => {
  it.each([
    [
      'output to input',
      port(writer, 'Result'),
      port(editor, 'Task'),
      { kind: 'add', outputId: port(writer, 'Result'), inputId: port(editor, 'Task') },
    ],
    [
      'input to output (ordered)',
      port(editor, 'Task'),
      port(writer, 'Result'),
      { kind: 'add', outputId: port(writer, 'Result'), inputId: port(editor, 'Task') },
    ],
    [
      'agent tools to a tool',
      port(writer, 'Tools'),
      port(http, 'Tool'),
      { kind: 'add', outputId: port(writer, 'Tools'), inputId: port(http, 'Tool') },
    ],
    ['released over no port', port(writer, 'Result'), null, { kind: 'none' }],
    ['released on its own start port', port(writer, 'Result'), port(writer, 'Result'), { kind: 'none' }],
    ['two outputs', port(writer, 'Result'), port(reviewer, 'Result'), { kind: 'none' }],
    ['same node', port(writer, 'Result'), port(writer, 'Task'), { kind: 'reject', message: CONNECTION_RULE_TEXTS.selfConnection }],
    ['result onto a tools port', port(writer, 'Result'), port(http, 'Tool'), { kind: 'reject', message: CONNECTION_RULE_TEXTS.toolsOnly }],
    ['tools onto a task port', port(writer, 'Tools'), port(editor, 'Task'), { kind: 'reject', message: CONNECTION_RULE_TEXTS.toolsOnly }],
    ['data step as a tool', port(writer, 'Tools'), sql.id + '-tools-in', { kind: 'reject', message: CONNECTION_RULE_TEXTS.dataToolLink }],
    ['a port that is gone', port(writer, 'Result'), 'port-gone-in', { kind: 'reject', message: CONNECTION_RULE_TEXTS.missingPort }],
    // The store drops a duplicate silently; the canvas hands it on without a message.
    ['a duplicate', handoff.outputId, handoff.inputId, { kind: 'add', outputId: handoff.outputId, inputId: handoff.inputId }],
  ])('%s', (_name, start, target, expected) => {
    expect(finishWire(graph, start, target)).toEqual(expected);
  });

  it('the rejection texts are the rule texts', () => {
    expect(Object.values(CONNECTION_RULE_TEXTS)).toEqual([
      'One of the ports no longer exists.',
      'A node cannot connect to itself.',
      'Tools ports only connect to other tools ports.',
      'Handoffs flow from a Result port into a Task port.',
      'Data nodes cannot be attached to an agent as a tool.',
    ]);
  });
});

describe('re-targeting a wire', () => {
  const target = (n: WorkflowNode, name: string) => ({ id: port(n, name), side: 'in' as const });

  it('moves the hand-off in one graph change: the old wire goes and the new one comes', () => {
    const out = finishRetarget(graph, handoff.id, handoff.outputId, target(editor, 'Task'), 1000);
    expect(out.kind).toBe('replace');
    if (out.kind !== 'replace') return;
    expect(out.graph.connections.map((c) => [c.outputId, c.inputId])).toEqual([[port(writer, 'Result'), port(editor, 'Task')]]);
    expect(out.graph.nodes).toBe(graph.nodes);
  });

  it.each([
    ['onto a tools port', target(http, 'Tool'), CONNECTION_RULE_TEXTS.toolsOnly],
    ['onto its own node', target(writer, 'Task'), CONNECTION_RULE_TEXTS.selfConnection],
  ])('a refused target (%s) keeps the old wire and names the rule', (_name, to, message) => {
    expect(finishRetarget(graph, handoff.id, handoff.outputId, to)).toEqual({ kind: 'reject', message });
    expect(graph.connections).toEqual([handoff]);
  });

  it.each([
    ['over no port', null],
    ['over an output port', { id: port(editor, 'Result'), side: 'out' as const }],
    ['back onto the same port', { id: handoff.inputId, side: 'in' as const }],
  ])('released %s changes nothing', (_name, to) => {
    expect(finishRetarget(graph, handoff.id, handoff.outputId, to)).toEqual({ kind: 'none' });
  });

  it('a wire deleted meanwhile reports the missing port', () => {
    expect(finishRetarget(graph, 'conn-gone', handoff.outputId, target(editor, 'Task'))).toEqual({
      kind: 'reject',
      message: CONNECTION_RULE_TEXTS.missingPort,
    });
  });
});

describe('placement', () => {
  it('clicked palette items go down a diagonal of five, the sixth where the first was', () => {
    const centre = { x: 500, y: 300 };
    const points = [1, 2, 3, 4, 5, 6].map((n) => clickAddPoint(centre, n));
    expect(points.slice(0, 5)).toEqual([
      { x: 418, y: 288 },
      { x: 446, y: 316 },
      { x: 474, y: 344 },
      { x: 502, y: 372 },
      { x: 390, y: 260 },
    ]);
    expect(points[5]).toEqual(points[0]);
  });

  const open: FrameLayout = {
    leftWidth: 320,
    leftCollapsed: false,
    rightWidth: 300,
    rightCollapsed: false,
    consoleHeight: 260,
    consoleCollapsed: false,
  };
  const closed: FrameLayout = { ...open, leftCollapsed: true, rightCollapsed: true, consoleCollapsed: true };

  it('fits into the area the panels and console leave free', () => {
    expect(visibleInset(open)).toEqual({ left: 320, right: 300, top: 80, bottom: 284 });
    expect(visibleInset(closed)).toEqual({ left: 0, right: 0, top: 80, bottom: 24 });
  });

  it.each([
    ['bottom-right', open, { right: 312, bottom: 293 }],
    ['bottom-left', closed, { left: 12, bottom: 33 }],
    ['top-left', open, { left: 332, top: 92 }],
    ['top-right', closed, { right: 12, top: 92 }],
  ] as const)('minimap at %s', (anchor, layout, expected) => {
    expect(minimapPlacement(anchor, layout)).toEqual(expected);
  });

  it('the box-select hint sits beside the left panel and above the console', () => {
    expect(boxHintPlacement(open)).toEqual({ left: 330, bottom: 291 });
    expect(boxHintPlacement(closed)).toEqual({ left: 10, bottom: 31 });
  });
});

describe('input rules', () => {
  it('wheel zoom grows with sensitivity and inverts with direction', () => {
    expect(wheelZoomFactor(0, 1)).toBe(1);
    expect(wheelZoomFactor(-100, 1)).toBeCloseTo(Math.exp(0.15));
    expect(wheelZoomFactor(100, 2)).toBeCloseTo(Math.exp(-0.3));
    expect(wheelZoomFactor(100, 1) * wheelZoomFactor(-100, 1)).toBeCloseTo(1);
  });

  it('double click opens the prompt of agents and the properties of everything else', () => {
    expect(editorTabFor('agent')).toBe('prompt');
    expect(editorTabFor('http-tool')).toBe('properties');
  });

  it.each([
    [{ tagName: 'INPUT' }, true],
    [{ tagName: 'textarea' }, true],
    [{ tagName: 'SELECT' }, true],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'CANVAS' }, false],
    [null, false],
  ])('Delete while focus is in %o belongs to the field: %s', (target, editing) => {
    expect(isEditingTarget(target)).toBe(editing);
  });
});

describe('context menu', () => {
  const base = { readOnly: false, hasBreakpoint: false, breakpointsAvailable: true, unavailableTitle: 'Not available yet' };

  it('on a node: breakpoint, extract, delete, then Add and Arrange', () => {
    const items = canvasMenuItems({ ...base, nodeId: 'n1' });
    expect(items.map((i) => (i.separator ? '-' : i.label))).toEqual([
      'Add Breakpoint',
      'Extract to Sub-Workflow',
      'Delete Node',
      '-',
      'Add',
      '-',
      'Arrange Nodes',
    ]);
    expect(canvasMenuItems({ ...base, nodeId: 'n1', hasBreakpoint: true })[0]).toMatchObject({
      label: 'Remove Breakpoint',
      icon: 'ti ti-target-off',
    });
  });

  it('on the background: Add and Arrange only; Add lists each category with its catalog entries', () => {
    const items = canvasMenuItems({ ...base, nodeId: null });
    expect(items.map((i) => i.label ?? '-')).toEqual(['Add', '-', 'Arrange Nodes']);
    const add = items[0]!;
    expect(add.items!.map((c) => c.label)).toEqual(PALETTE_CATEGORIES.map((c) => c.label));
    const all = add.items!.flatMap((c) => c.items!.map((e) => e.entryId));
    expect(all.sort()).toEqual(NODE_CATALOG.map((e) => e.id).sort());
  });

  it('a read-only document disables every edit; breakpoints wait for the run controller', () => {
    const items = canvasMenuItems({ ...base, nodeId: 'n1', readOnly: true, breakpointsAvailable: false });
    const byLabel = Object.fromEntries(items.filter((i) => i.label).map((i) => [i.label, i]));
    expect(byLabel['Extract to Sub-Workflow']!.disabled).toBe(true);
    expect(byLabel['Delete Node']!.disabled).toBe(true);
    expect(byLabel['Add']!.disabled).toBe(true);
    expect(byLabel['Arrange Nodes']!.disabled).toBe(true);
    expect(byLabel['Add Breakpoint']).toMatchObject({ disabled: true, title: 'Not available yet' });
  });
});
