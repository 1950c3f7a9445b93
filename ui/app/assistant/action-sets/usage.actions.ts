import { Injectable, Injector, inject } from '@angular/core';
import { DRAFT_SCOPE, UsageAnalyticsService, type UsagePeriod, type UsageReport } from '../../models';
import { WorkflowService } from '../../workflow';
import { success, type ActionArgs, type StudioAction } from '../studio-actions.logic';
import { clampCount, givenBoolean, givenNumber, givenText } from './action-args.logic';

const PERIODS: readonly UsagePeriod[] = ['7d', '30d', '90d', '1y', 'all', 'month'];

const usd6 = (value: number) => Math.round(value * 1e6) / 1e6;

/** Spend, tokens and cost hotspots from the usage analytics the Usage panel shows. */
@Injectable({ providedIn: 'root' })
export class UsageActionSet {
  private readonly injector = inject(Injector);
  private readonly workflow = inject(WorkflowService);

  // Made on first use: the analytics read the price table, whose refresh must not run at start-up.
  private get analytics(): UsageAnalyticsService {
    return this.injector.get(UsageAnalyticsService);
  }

  private async load(a: ActionArgs): Promise<{ period: UsagePeriod; scope: string | null; report: UsageReport }> {
    const period = (givenText(a, 'period') as UsagePeriod | undefined) ?? '30d';
    const scope = givenBoolean(a, 'activeWorkflowOnly') === true ? (this.workflow.activeDoc()?.workflowId ?? DRAFT_SCOPE) : null;
    try {
      await this.analytics.refresh();
    } catch {
      // The rows already loaded still answer.
    }
    return { period, scope, report: this.analytics.report(period, scope) };
  }

  actions(): StudioAction[] {
    const base = { surface: 'usage', access: 'read', risk: 'silent', minLevel: 'operator' } as const;
    const period = { type: 'string', description: 'The period (default 30d).', enum: PERIODS } as const;
    const activeWorkflowOnly = { type: 'boolean', description: 'Only the active workflow (default all workflows).' } as const;
    return [
      {
        ...base,
        id: 'usage_read_summary',
        label: 'Read the usage summary',
        description: 'Returns run counts, tokens and cost for a period.',
        params: { period, activeWorkflowOnly },
        activity: () => 'Reading the usage summary',
        run: async (a) => {
          const { period: p, scope, report } = await this.load(a);
          const t = report.totals;
          return success({
            period: p,
            scope: scope ?? 'all workflows',
            runs: t.runs,
            inputTokens: t.inputTokens,
            outputTokens: t.outputTokens,
            usd: usd6(t.usd),
            estimated: t.estimated,
            daily: report.daily.map((d) => ({ day: d.day, runs: d.runs, usd: usd6(d.usd) })),
          });
        },
      },
      {
        ...base,
        id: 'usage_read_hotspots',
        label: 'Read the cost hotspots',
        description: 'Returns the most expensive nodes, workflows and models of a period.',
        params: {
          period,
          activeWorkflowOnly,
          limit: { type: 'number', description: 'At most this many per list (default 10, at most 25).' },
        },
        activity: () => 'Reading the cost hotspots',
        run: async (a) => {
          const { period: p, report } = await this.load(a);
          const limit = clampCount(givenNumber(a, 'limit'), 10, 1, 25);
          const names = new Map(this.workflow.graph().nodes.map((n) => [n.id, n.name] as const));
          return success({
            period: p,
            nodes: report.byNode.slice(0, limit).map((n) => ({
              nodeKey: n.nodeKey,
              nodeId: n.nodeId,
              name: names.get(n.nodeId) ?? `Deleted node - ${n.nodeId.slice(-6)}`,
              provider: n.provider,
              model: n.model,
              runs: n.runs,
              usd: n.usd === null ? null : usd6(n.usd),
              estimated: n.estimated,
            })),
            workflows: report.byWorkflow.slice(0, limit).map((w) => ({
              workflowId: w.workflowId,
              name: w.workflowName,
              runs: w.runs,
              usd: usd6(w.usd ?? 0),
              estimated: w.estimated,
            })),
            models: report.byModel.slice(0, limit).map((m) => ({
              provider: m.provider,
              model: m.model,
              runs: m.runs,
              usd: usd6(m.usd ?? 0),
              estimated: m.estimated,
            })),
          });
        },
      },
    ];
  }
}
