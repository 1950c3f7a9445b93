import { describe, expect, it } from 'vitest';
import { mcpPresetEntryId, type WorkflowNode } from '../../workflow';
import { node } from '../testing/fixtures';
import {
  answerToSend,
  errorFindingNodes,
  findingsLabel,
  findingsOverlays,
  mcpWarningText,
  popoverOpensBelow,
  questionOverlays,
  questionWidth,
  thinkingOverlays,
  warningBadgeLabel,
  type McpWarningContext,
  type NodeFinding,
} from './overlays.logic';

const serverNode = (data: Record<string, unknown>, name = 'Tools server'): WorkflowNode => ({
  ...node('tool-mcp', 0, 0, name),
  id: 'n1',
  data,
});
const presetNode = (presetId: string): WorkflowNode => ({ ...node(mcpPresetEntryId(presetId)), id: 'n1' });
const ctx = (flags: Record<string, boolean> = {}, connected = false): McpWarningContext => ({
  secretFlags: flags,
  isOauthConnected: () => connected,
});

describe('tool-server warning texts', () => {
  it.each([
    [
      'Slack preset with nothing stored',
      presetNode('slack'),
      ctx(),
      '"Slack" is missing credentials (Bot User OAuth token, Team ID). Set application defaults in Settings -> Integrations.',
    ],
    [
      'Slack preset with one node value',
      presetNode('slack'),
      ctx({ 'n1:SLACK_BOT_TOKEN': true }),
      '"Slack" is missing credentials (Team ID). Set application defaults in Settings -> Integrations.',
    ],
    [
      'Slack preset with both application defaults',
      presetNode('slack'),
      ctx({ 'preset:slack:SLACK_BOT_TOKEN': true, 'preset:slack:SLACK_TEAM_ID': true }),
      null,
    ],
    [
      'a false flag counts as missing',
      presetNode('slack'),
      ctx({ 'n1:SLACK_BOT_TOKEN': false, 'preset:slack:SLACK_TEAM_ID': true }),
      '"Slack" is missing credentials (Bot User OAuth token). Set application defaults in Settings -> Integrations.',
    ],
    [
      'a local server without a command',
      serverNode({ transport: 'stdio', command: '  ', envKeys: [] }),
      ctx(),
      '"Tools server" has no command configured. Open Settings to set it up.',
    ],
    [
      'a remote server without a URL',
      serverNode({ transport: 'sse', url: '', envKeys: [] }),
      ctx(),
      '"Tools server" has no server URL configured. Open Settings to set it up.',
    ],
    ['a configured local server', serverNode({ transport: 'stdio', command: 'npx', envKeys: [] }), ctx(), null],
    [
      'own env keys missing, no preset',
      serverNode({ transport: 'stdio', command: 'x', envKeys: ['TOKEN'] }),
      ctx(),
      '"Tools server" is missing credentials. Configure them in Settings -> Integrations.',
    ],
    ['own env keys stored', serverNode({ transport: 'stdio', command: 'x', envKeys: ['TOKEN'] }), ctx({ 'n1:TOKEN': true }), null],
    [
      'OAuth node not signed in',
      serverNode({ transport: 'sse', url: 'https://x', authMode: 'oauth', envKeys: [] }, 'Jira'),
      ctx(),
      '"Jira" is not connected. Select the node and click Connect to authorize.',
    ],
    [
      'OAuth node signed in',
      serverNode({ transport: 'sse', url: 'https://x', authMode: 'oauth', envKeys: [] }, 'Jira'),
      ctx({}, true),
      null,
    ],
    [
      'OAuth preset uses the preset label',
      presetNode('atlassian-remote'),
      ctx(),
      '"Jira & Confluence (OAuth)" is not connected. Select the node and click Connect to authorize.',
    ],
  ])('%s', (_name, n, context, expected) => {
    expect(mcpWarningText(n, context)).toBe(expected);
  });

  it('other kinds never warn', () => {
    expect(mcpWarningText(node('agent-blank'), ctx())).toBeNull();
  });

  it('badge label adds the hint', () => {
    expect(warningBadgeLabel('"Slack" is missing credentials.')).toBe('"Slack" is missing credentials. - click for details');
  });
});

describe('capability findings', () => {
  const error: NodeFinding = { nodeId: 'a', message: 'No model.', severity: 'error' };
  const warning: NodeFinding = { nodeId: 'a', message: 'Slow.', severity: 'warning' };
  const deploy: NodeFinding = { nodeId: 'a', message: 'Local only.', severity: 'warning', deployOnly: true };

  it.each([
    [[error], '1 capability problem would prevent this node from running'],
    [[error, warning], '2 capability problems would prevent this node from running'],
    [[deploy], '1 problem would prevent this node from being deployed to the cloud'],
    [[deploy, deploy], '2 problems would prevent this node from being deployed to the cloud'],
    [[warning], '1 capability problem'],
    [[warning, deploy], '2 capability problems'],
  ])('%j', (findings, label) => {
    expect(findingsLabel(findings)).toBe(label);
  });

  it('groups by node, skips findings without a node, and outlines only error nodes', () => {
    const list: NodeFinding[] = [error, { ...warning, nodeId: 'b' }, { message: 'Whole workflow.', severity: 'error' }];
    const bounds = (id: string) => (id === 'a' ? { x: 10, y: 20, w: 220, h: 94 } : id === 'b' ? { x: 0, y: 0, w: 220, h: 46 } : null);
    const out = findingsOverlays(list, bounds, { sc: 2, ox: 5, oy: 7 });
    expect(out.map((o) => [o.nodeId, o.findings.length])).toEqual([
      ['a', 1],
      ['b', 1],
    ]);
    expect(out[0]!.rect).toEqual({ x: 25, y: 47, w: 440, h: 188 });
    expect([...errorFindingNodes(list)]).toEqual(['a']);
  });
});

describe('placement under nodes', () => {
  const bounds = (id: string) => ({ a: { x: 100, y: 50, w: 220, h: 94 }, b: { x: 0, y: 0, w: 220, h: 46 } })[id] ?? null;
  const view = { sc: 0.5, ox: 10, oy: 20 };

  it('reasoning sits 6 px under its node at the node width; empty text shows nothing', () => {
    const thinking = new Map([
      ['a', { text: 'Considering…', streaming: true }],
      ['b', { text: '', streaming: false }],
      ['gone', { text: 'x', streaming: false }],
    ]);
    expect(thinkingOverlays(thinking, bounds, view)).toEqual([
      { nodeId: 'a', x: 60, y: 20 + 25 + 47 + 6, width: 110, text: 'Considering…', streaming: true },
    ]);
  });

  it('a question sits 28 px lower when its node also shows reasoning, and carries its draft', () => {
    const thinking = new Map([['a', { text: 'hm', streaming: false }]]);
    const questions = [
      { requestId: 'r1', nodeId: 'a', nodeName: 'Ask', question: 'Which?' },
      { requestId: 'r2', nodeId: 'b', nodeName: 'Other', question: 'Sure?' },
    ];
    const out = questionOverlays(questions, thinking, new Map([['r2', 'yes']]), bounds, view);
    expect(out.map((q) => [q.requestId, q.y, q.draft])).toEqual([
      ['r1', 20 + 25 + 47 + 6 + 28, ''],
      ['r2', 20 + 0 + 23 + 6, 'yes'],
    ]);
    expect(questionWidth(out[0]!.width)).toBe(220);
    expect(questionWidth(300)).toBe(300);
  });

  it.each([
    ['', null],
    ['   ', null],
    ['  yes  ', 'yes'],
  ])('answer %j sends %j', (draft, sent) => {
    expect(answerToSend(draft)).toBe(sent);
  });

  it('popovers open below a badge near the window top', () => {
    expect(popoverOpensBelow(191, 192)).toBe(true);
    expect(popoverOpensBelow(192, 192)).toBe(false);
    expect(popoverOpensBelow(211, 212)).toBe(true);
  });
});
