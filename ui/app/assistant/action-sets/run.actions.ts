import { Injectable, Injector, inject } from '@angular/core';
import type { RunRecord } from '../../engine';
import { RunHistoryService } from '../../runs';
import { WorkflowService } from '../../workflow';
import { failure, success, type StudioAction } from '../studio-actions.logic';
import { clampCount, givenBoolean, givenNumber, givenText } from './action-args.logic';

const iso = (ms: number) => new Date(ms).toISOString();
const durationOf = (summary: RunRecord['summary']) =>
  summary.endedAt !== undefined ? { durationMs: summary.endedAt - summary.startedAt } : {};

/** The runs recorded in local history, as the model reads them. */
@Injectable({ providedIn: 'root' })
export class RunActionSet {
  private readonly injector = inject(Injector);
  private readonly workflow = inject(WorkflowService);

  // Made on first use: the history brings the price table, whose refresh must not run at start-up.
  private get history(): RunHistoryService {
    return this.injector.get(RunHistoryService);
  }

  private async record(runId: string): Promise<RunRecord | undefined> {
    try {
      return await this.history.getRun(runId);
    } catch {
      return undefined;
    }
  }

  actions(): StudioAction[] {
    return [
      {
        id: 'run_list',
        label: 'List recorded runs',
        description: 'Lists recorded local runs, newest first.',
        surface: 'runs',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: {
          activeWorkflowOnly: { type: 'boolean', description: 'Only runs of the active workflow (default true).' },
          limit: { type: 'number', description: 'At most this many (default 20, at most 50).' },
        },
        activity: () => 'Listing recorded runs',
        run: async (a) => {
          await this.history.refresh();
          const limit = clampCount(givenNumber(a, 'limit'), 20, 1, 50);
          const onlyActive = givenBoolean(a, 'activeWorkflowOnly') ?? true;
          const active = this.workflow.activeDoc()?.workflowId ?? null;
          const runs = this.history
            .localRuns()
            .filter((r) => !onlyActive || r.summary.workflowId === active)
            .slice(0, limit)
            .map(({ summary: s }) => ({
              id: s.id,
              workflowName: s.workflowName,
              status: s.status,
              source: s.source,
              environment: s.environment,
              startedAt: iso(s.startedAt),
              ...durationOf(s),
              costUsd: s.usage.costUsd,
              zelkorCloudCostUsd: s.usage.zelkorCloudCostUsd ?? 0,
              error: s.error ?? null,
            }));
          return success({ runs, returned: runs.length });
        },
      },
      {
        id: 'run_read',
        label: 'Read a run record',
        description: 'Returns one recorded run with its node outcomes and failures.',
        surface: 'runs',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: { runId: { type: 'string', description: 'Id of the run, from run_list.', required: true } },
        activity: () => 'Reading a run record',
        run: async (a) => {
          const runId = givenText(a, 'runId');
          if (runId === undefined) return failure('Missing the run id.');
          const run = await this.record(runId);
          if (!run) return failure(`Run '${runId}' was not found in local history.`);
          const names = new Map(run.graph.nodes.map((n) => [n.id, n.name] as const));
          const nameOf = (id: string) => names.get(id) ?? id;
          const seen = new Set<string>();
          for (const e of run.events) if (typeof e.nodeId === 'string') seen.add(e.nodeId);
          const s = run.summary;
          return success({
            id: s.id,
            workflowName: s.workflowName,
            status: s.status,
            input: s.input,
            output: s.output ?? null,
            error: s.error ?? null,
            startedAt: iso(s.startedAt),
            ...durationOf(s),
            usage: s.usage,
            nodes: [...seen].map((nodeId) => ({ nodeId, name: nameOf(nodeId) })),
            failures: run.events
              .filter((e) => e.type === 'node-failed' && typeof e.nodeId === 'string')
              .map((e) => {
                const nodeId = e.nodeId as string;
                return { nodeId, name: nameOf(nodeId), error: typeof e['error'] === 'string' ? e['error'] : null };
              }),
          });
        },
      },
    ];
  }
}
