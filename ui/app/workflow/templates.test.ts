import { describe, expect, it } from 'vitest';
import { graphProblems } from './connection-rules';
import { MCP_PRESETS } from './mcp-presets';
import { cronToSchedule, scheduleToCron } from './schedules';
import { checkWorkflowSpecShape } from './spec-shape';
import { routePortKey } from './template-builder';
import { LEDGER_TTL_SEC, SCHEDULE_TIME_ZONE } from './template-job-applications';
import { WORKFLOW_TEMPLATES, findWorkflowTemplate } from './templates';
import { resolveVariables, validateVariables } from './variables';
import { NODE_KIND_CATEGORY, type WorkflowSpec, findPort } from './workflow.model';

const JAN = new Date('2025-01-15T00:00:00Z');
const JUL = new Date('2025-07-15T00:00:00Z');

async function build(id: string, context = {}): Promise<WorkflowSpec> {
  return await findWorkflowTemplate(id)!.build(context);
}

const withoutSavedAt = (spec: WorkflowSpec) => ({ ...spec, savedAt: '' });

describe('WORKFLOW_TEMPLATES', () => {
  it('lists five templates in panel order', () => {
    expect(WORKFLOW_TEMPLATES.map((t) => t.id)).toEqual([
      'tpl-monthly-ias',
      'tpl-jira-safety-net',
      'tpl-support-triage',
      'tpl-verified-extraction',
      'tpl-weekly-job-applications',
    ]);
  });

  describe.each(WORKFLOW_TEMPLATES.map((t) => [t.id, t] as const))('%s', (id, template) => {
    it('builds a spec that passes the shape check and the graph rules', async () => {
      const spec = await template.build({ now: JAN });
      expect(checkWorkflowSpecShape(JSON.parse(JSON.stringify(spec))).ok).toBe(true);
      expect(spec).toMatchObject({ version: 1, id, name: template.label, savedAt: JAN.toISOString() });
      expect(spec.description).toContain(template.description.slice(0, 40));
      expect(graphProblems(spec.graph)).toEqual([]);
      expect(spec.graph.connections.length).toBeGreaterThan(0);
    });

    it('uses fixed ids with its prefix, ports keyed under their node, and counted connection ids', async () => {
      const spec = await template.build();
      const prefix = spec.graph.nodes[0].id.split('-').slice(0, 2).join('-');
      expect(prefix).toMatch(/^tpl-[a-z]+$/);
      for (const node of spec.graph.nodes) {
        expect(node.id.startsWith(`${prefix}-`)).toBe(true);
        expect(node.category).toBe(NODE_KIND_CATEGORY[node.kind]);
        for (const port of node.ports) expect(port.id.startsWith(`${node.id}-`)).toBe(true);
      }
      spec.graph.connections.forEach((c, i) => {
        const from = findPort(spec.graph, c.outputId)!.node.id;
        const to = findPort(spec.graph, c.inputId)!.node.id;
        expect(c.id).toBe(`${from}-to-${to}-${i + 1}`);
      });
    });

    it('builds equal graphs twice, apart from the save time', async () => {
      const a = await template.build({ now: JAN });
      const b = await template.build({ now: new Date(JAN.getTime() + 5000) });
      expect(withoutSavedAt(b)).toEqual(withoutSavedAt(a));
      expect(b.graph).not.toBe(a.graph);
    });

    it('gives agents the agent ports and a prompt that ends with the input section', async () => {
      const spec = await template.build();
      const agents = spec.graph.nodes.filter((n) => n.kind === 'agent');
      expect(agents.length).toBeGreaterThan(0);
      for (const agent of agents) {
        expect(agent.icon).toBe('ti ti-robot');
        expect(agent.ports.map((p) => [p.id.slice(agent.id.length + 1), p.name, p.role])).toEqual([
          ['task', 'Task', 'message-in'],
          ['result', 'Result', 'message-out'],
          ['tools', 'Tools', 'tools'],
        ]);
        expect(agent.data['prompt']).toMatch(/\n# [^\n]+\n.*\{\{input\}\}\n$/s);
      }
    });

    it('carries only valid variables', async () => {
      const spec = await template.build();
      expect(validateVariables(spec.settings?.variables)).toEqual([]);
    });
  });
});

describe('tool-server nodes', () => {
  it('copy the launch data of their preset', async () => {
    const spec = await build('tpl-monthly-ias');
    const ledgerfold = spec.graph.nodes.find((n) => n.data['presetId'] === 'zelkor-ledgerfold')!;
    const preset = MCP_PRESETS.find((p) => p.id === 'zelkor-ledgerfold')!;
    expect(ledgerfold.data).toMatchObject({ transport: 'stdio', command: preset.command, args: preset.args });
    const links = spec.graph.connections.filter((c) => c.kind === 'tool-link' && c.inputId.startsWith(ledgerfold.id));
    expect(links).toHaveLength(5);
  });

  it.each([
    ['tpl-jira-safety-net', 'email-remote', 'Email Report'],
    ['tpl-monthly-ias', 'email', 'Email'],
    ['tpl-monthly-ias', 'zelkor-ledgerfold', 'Ledgerfold Suite'],
  ])('%s leaves out the %s node and its links when the preset is missing', async (id, presetId, name) => {
    const presets = MCP_PRESETS.filter((p) => p.id !== presetId);
    const full = await build(id);
    const spec = await build(id, { presets });
    const dropped = full.graph.nodes.find((n) => n.name === name)!;
    expect(dropped).toBeDefined();
    expect(spec.graph.nodes.find((n) => n.name === name)).toBeUndefined();
    expect(spec.graph.connections.some((c) => c.inputId.startsWith(dropped.id) || c.outputId.startsWith(dropped.id))).toBe(false);
    expect(graphProblems(spec.graph)).toEqual([]);
    expect(spec.graph.nodes).toHaveLength(full.graph.nodes.length - 1);
  });

  it('the Jira report uses the remote send-only server with its bearer key', async () => {
    const spec = await build('tpl-jira-safety-net');
    expect(spec.graph.nodes.find((n) => n.name === 'Email Report')!.data).toMatchObject({
      transport: 'sse',
      authKey: 'RESEND_API_KEY',
      presetId: 'email-remote',
    });
  });
});

describe('template details', () => {
  it('support triage sends unsure tickets through its own "Not sure" port to "Needs a person"', async () => {
    const spec = await build('tpl-support-triage');
    const router = spec.graph.nodes.find((n) => n.id === 'tpl-st-router')!;
    expect(router.data).toMatchObject({ mode: 'decide', minConfidence: 0.6, unsurePortId: 'tpl-st-router-unsure' });
    expect(router.ports.find((p) => p.id === 'tpl-st-router-unsure')!.name).toBe('Not sure');
    const unsure = spec.graph.connections.find((c) => c.outputId === 'tpl-st-router-unsure-out')!;
    expect(findPort(spec.graph, unsure.inputId)!.node.name).toBe('Needs a person');
    const gate = spec.graph.nodes.find((n) => n.name === 'Safe to send?')!;
    expect(gate.data['autoResolve']).toMatchObject({ enabled: true, approveAt: 0.9, rejectAt: 0.1 });
  });

  it('verified extraction verifies the agent and asks a yes/no and a four-level score question', async () => {
    const spec = await build('tpl-verified-extraction');
    expect(spec.graph.nodes.find((n) => n.name === 'Extract')!.data['verify']).toEqual({
      enabled: true,
      checks: ['unsupported', 'incomplete', 'format'],
      fireAt: 0.7,
      onFail: 'fallback',
    });
    const assess = spec.graph.nodes.find((n) => n.name === 'Assess')!;
    expect(assess.data['resultKey']).toBe('assessment');
    expect(assess.data['questions']).toEqual([
      expect.objectContaining({ id: 'has_deadline', type: 'noul' }),
      expect.objectContaining({ id: 'risk', type: 'score', levels: ['None', 'Low', 'Moderate', 'High'] }),
    ]);
  });

  it('the Jira schedules cover 19:00 Melbourne in both halves of the year', async () => {
    const spec = await build('tpl-jira-safety-net');
    const crons = spec.graph.nodes.filter((n) => n.kind === 'schedule-trigger').map((n) => n.data['cron']);
    expect(crons).toEqual(['0 8 * 1,2,3,10,11,12 1-5', '0 9 * 4-9 1-5']);
  });

  it('the IAS round starts at 08:00 UTC on the first of the month and loops over jobs', async () => {
    const spec = await build('tpl-monthly-ias');
    expect(spec.graph.nodes.find((n) => n.kind === 'schedule-trigger')!.data['cron']).toBe('0 8 1 * *');
    expect(spec.graph.nodes.find((n) => n.name === 'Each IAS job')!.data).toMatchObject({
      itemsPath: 'jobs',
      concurrency: 1,
      continueOnError: true,
    });
    expect(spec.settings).toBeUndefined();
  });
});

describe('weekly job applications', () => {
  it('writes its Monday 08:00 Melbourne schedule as UTC for the offset at build time', async () => {
    const summer = await build('tpl-weekly-job-applications', { now: JAN });
    const winter = await build('tpl-weekly-job-applications', { now: JUL });
    const cron = (s: WorkflowSpec) => s.graph.nodes.find((n) => n.id === 'tpl-wja-schedule')!.data['cron'];
    expect(cron(summer)).toBe('0 21 * * 0');
    expect(cron(winter)).toBe('0 22 * * 0');
    expect(cron(summer)).toBe(
      scheduleToCron({ frequency: 'weekly', minute: 0, hour: 8, weekdays: [1], dayOfMonth: 1 }, SCHEDULE_TIME_ZONE, JAN),
    );
    expect(cronToSchedule(cron(winter) as string, SCHEDULE_TIME_ZONE, JUL)).toMatchObject({ frequency: 'weekly', hour: 8, weekdays: [1] });
  });

  it('ships in dry-run mode with its variables and a two-hour limit', async () => {
    const spec = await build('tpl-weekly-job-applications');
    expect(spec.settings?.timeoutMinutes).toBe(120);
    expect(spec.settings?.variables?.map((v) => `${v.name}:${v.type}`)).toEqual([
      'profile:markdown',
      'resumeTemplate:markdown',
      'remotiveCategory:text',
      'companyBoards:list',
      'homeLocations:list',
      'remoteRegions:list',
      'adzunaAppId:text',
      'includeKeywords:list',
      'excludeKeywords:list',
      'excludeTitleKeywords:list',
      'excludedCompanies:list',
      'maxPostingAgeDays:number',
      'maxApplicationsPerRun:number',
      'minFitScore:number',
      'maxAddedSkills:number',
      'dryRun:boolean',
      'applicantEmail:text',
      'senderEmail:text',
      'notifyEmail:text',
      'applyApiUrl:text',
    ]);
    expect(resolveVariables(spec.settings)['dryRun']).toBe(true);
  });

  it('names route ports after their routes and routes breaches to its own Failed port', async () => {
    const spec = await build('tpl-weekly-job-applications');
    const node = (key: string) => spec.graph.nodes.find((n) => n.id === `tpl-wja-${key}`)!;
    expect(routePortKey('Dry run')).toBe('r-dry-run');
    expect(
      node('send-route')
        .ports.map((p) => p.id)
        .slice(1),
    ).toEqual(['r-email', 'r-api', 'r-manual', 'r-dry-run'].map((k) => `tpl-wja-send-route-${k}`));
    for (const key of ['provider', 'ledger-check', 'fit-gate', 'send-route']) expect(node(key).data['mode']).toBe('expression');
    for (const key of ['fidelity', 'fidelity-2']) {
      expect(node(key).data).toMatchObject({ onBreach: 'route', failedPortId: `tpl-wja-${key}-fail` });
    }
    for (const key of ['record-screened', 'record-applied', 'record-manual']) expect(node(key).data['ttlSec']).toBe(LEDGER_TTL_SEC);
    const unsent = spec.graph.connections.find((c) => c.outputId === 'tpl-wja-send-summary-error-out')!;
    expect(findPort(spec.graph, unsent.inputId)!.node.name).toBe('Summary (not emailed)');
  });

  it('has one fetch and one normaliser per board behind the provider router', async () => {
    const spec = await build('tpl-weekly-job-applications');
    for (const board of ['remotive', 'remoteok', 'greenhouse', 'lever', 'ashby', 'adzuna']) {
      const fetch = spec.graph.nodes.find((n) => n.id === `tpl-wja-fetch-${board}`)!;
      expect(fetch.kind).toBe('http-request');
      expect(spec.graph.nodes.find((n) => n.id === `tpl-wja-norm-${board}`)!.kind).toBe('transform');
      expect(
        spec.graph.connections.some((c) => c.inputId === `tpl-wja-fetch-${board}-in-in` && c.outputId.startsWith('tpl-wja-provider-r-')),
      ).toBe(true);
    }
  });
});
