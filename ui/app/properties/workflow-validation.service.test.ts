import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { ConnectionStore, type ConnectionSummary } from '../connections';
import { SettingsService } from '../settings';
import { WorkflowService, mcpPresetEntryId } from '../workflow';
import { setupWorkflowTestBed, teardownWorkflowTestBed } from '../workflow/testing/workflow-fakes';
import { WorkflowValidationService } from './workflow-validation.service';

/** A connection store whose lists the test answers one by one. */
class ScriptedConnections {
  readonly asks: ((list: ConnectionSummary[]) => void)[] = [];
  list(): Promise<ConnectionSummary[]> {
    return new Promise((resolve) => this.asks.push(resolve));
  }
}

const summary = (id: string): ConnectionSummary =>
  ({
    id,
    name: id,
    type: 'http',
    config: {},
    secretKeys: [],
    secretsPresent: 0,
    missingSecretKeys: [],
    allowWrites: false,
  }) as unknown as ConnectionSummary;

async function setup(options: { desktop: boolean; cloudProvider?: 'cloudflare' | 'aws' | 'zelkor' | null }) {
  const connections = new ScriptedConnections();
  setupWorkflowTestBed({ desktop: options.desktop, providers: [{ provide: ConnectionStore, useValue: connections }] });
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  TestBed.inject(SettingsService).cloudProvider.set(options.cloudProvider ?? null);
  const service = TestBed.inject(WorkflowValidationService);
  TestBed.tick();
  const settle = async () => {
    for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 0));
    TestBed.tick();
  };
  return { workflow, service, connections, settle };
}

afterEach(teardownWorkflowTestBed);

describe('workflow validation', () => {
  it('on the desktop without a cloud target: no deploy findings, findings are the local ones', async () => {
    const { workflow, service } = await setup({ desktop: true });
    workflow.addNodeFromCatalog(mcpPresetEntryId('email'), { x: 0, y: 0 });
    TestBed.tick();
    expect(service.activeHostCapabilities.label).toBe('Desktop (this machine)');
    expect(service.deployCapabilities()).toBeNull();
    expect(service.deployFindings()).toEqual([]);
    expect(service.findings()).toEqual(service.localFindings());
  });

  it('in the browser a SQL Query cannot run here: an error on that node', async () => {
    const { workflow, service } = await setup({ desktop: false });
    const node = workflow.addNodeFromCatalog('data-sql-query', { x: 0, y: 0 })!;
    TestBed.tick();
    expect(service.nodeFindings(node.id)).toContainEqual(
      expect.objectContaining({ severity: 'error', nodeId: node.id, message: '"SQL Query" (sql-query) cannot run on Browser preview.' }),
    );
  });

  it('with Cloudflare as target: a local Email server is a deploy-only warning naming its remote twin, Jira has no such hint', async () => {
    const { workflow, service } = await setup({ desktop: true, cloudProvider: 'cloudflare' });
    const mail = workflow.addNodeFromCatalog(mcpPresetEntryId('email'), { x: 0, y: 0 })!;
    const jira = workflow.addNodeFromCatalog(mcpPresetEntryId('jira'), { x: 300, y: 0 })!;
    TestBed.tick();
    const [mailFinding] = service.nodeFindings(mail.id);
    expect(mailFinding).toMatchObject({ severity: 'warning', deployOnly: true });
    expect(mailFinding.message).toMatch(/ Swap it for the remote "Email \(send-only\)" server, listed under Remote MCP in the palette\.$/);
    const jiraFindings = service.nodeFindings(jira.id);
    expect(jiraFindings.length).toBeGreaterThan(0);
    for (const f of jiraFindings) expect(f.message).not.toContain('Swap it');
    expect(service.findings().slice(service.localFindings().length)).toEqual(service.deployFindings());
  });

  it('summaries are re-read after edits, one list at a time, and a slow first list never replaces a later one', async () => {
    const { workflow, service, connections, settle } = await setup({ desktop: true });
    expect(connections.asks).toHaveLength(1);
    const node = workflow.addNodeFromCatalog('data-transform', { x: 0, y: 0 })!;
    TestBed.tick();
    workflow.updateNode(node.id, { name: 'A' });
    TestBed.tick();
    workflow.updateNode(node.id, { name: 'AB' });
    TestBed.tick();
    // Three edits while the first list is out: still one request.
    expect(connections.asks).toHaveLength(1);
    connections.asks[0]([summary('old')]);
    await settle();
    expect(service.connectionSummaries()).toEqual([]);
    expect(connections.asks).toHaveLength(2);
    connections.asks[1]([summary('new')]);
    await settle();
    expect(service.connectionSummaries().map((s) => s.id)).toEqual(['new']);
    expect(connections.asks).toHaveLength(2);
  });
});
