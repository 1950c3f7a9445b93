/** The managed cloud's list of deployments, as read, joined with the local library, and the texts shown for it. */

/** One entry of the "list-deployments" answer. */
export interface DeploymentRow {
  workflowId: string;
  workflowName: string;
  deployedAt: string;
  updatedAt: string;
  runsThisMonth: number;
  cronArmed: boolean;
  portalSlug: string | null;
}

/** A row joined with the library: `orphan` when no local copy exists, `localName` when the copy is named otherwise. */
export interface Deployment extends DeploymentRow {
  orphan: boolean;
  localName: string | null;
}

type Data = Record<string, unknown>;
const isRecord = (value: unknown): value is Data => typeof value === 'object' && value !== null && !Array.isArray(value);
const textOf = (record: Data, key: string): string => (typeof record[key] === 'string' ? (record[key] as string) : '');

/** The rows of an answer: entries without a workflow id are dropped, other fields fall back to empty values. */
export function readDeploymentRows(list: unknown): DeploymentRow[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isRecord).flatMap((item) => {
    const workflowId = textOf(item, 'workflowId');
    if (workflowId === '') return [];
    const runs = item['runsThisMonth'];
    const slug = item['portalSlug'];
    return [
      {
        workflowId,
        workflowName: textOf(item, 'workflowName') || workflowId,
        deployedAt: textOf(item, 'deployedAt'),
        updatedAt: textOf(item, 'updatedAt'),
        runsThisMonth: typeof runs === 'number' && Number.isFinite(runs) ? runs : 0,
        cronArmed: item['cronArmed'] === true,
        portalSlug: typeof slug === 'string' && slug !== '' ? slug : null,
      },
    ];
  });
}

export function joinDeployments(rows: readonly DeploymentRow[], library: readonly { id: string; name: string }[]): Deployment[] {
  const names = new Map(library.map((spec) => [spec.id, spec.name]));
  return rows.map((row) => {
    const local = names.get(row.workflowId);
    return { ...row, orphan: local === undefined, localName: local !== undefined && local !== row.workflowName ? local : null };
  });
}

const plural = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;

/** The text beside "Deployed in your account": empty before the first load. */
export function deploymentsSummary(loaded: boolean, deployments: readonly Deployment[]): string {
  if (!loaded) return '';
  if (deployments.length === 0) return 'Nothing deployed';
  const orphans = deployments.filter((d) => d.orphan).length;
  const parts = [plural(deployments.length, 'deployment', 'deployments')];
  if (orphans > 0) parts.push(`${orphans} with no local copy`);
  return parts.join(' · ');
}

export function orphanNote(orphans: number): string {
  const subject = orphans === 1 ? '1 deployment has' : `${orphans} deployments have`;
  return `${subject} no copy in your library. That happens after a reinstall, or on another machine. Restore it to your library, or stop it if you no longer need it.`;
}

/** Whether the row was updated after it was first deployed. */
export function updatedAfterDeploy(row: DeploymentRow): boolean {
  const deployed = Date.parse(row.deployedAt);
  const updated = Date.parse(row.updatedAt);
  return Number.isFinite(deployed) && Number.isFinite(updated) && updated > deployed;
}

export function runsText(runs: number): string | null {
  return runs === 0 ? null : plural(runs, 'run', 'runs');
}

/** A file name from a workflow name: letters, digits, blanks, "_" and "-" kept, blanks to "-", 60 characters. */
export function safeWorkflowFileName(name: string): string {
  const safe = name
    .trim()
    .replace(/[^\p{L}\p{N} _-]+/gu, '')
    .replace(/\s+/g, '-')
    .slice(0, 60);
  return `${safe || 'workflow'}.zelkor.json`;
}

export function stopQuestion(row: Deployment): string {
  const portal = row.portalSlug ? ' and its published page goes offline' : '';
  const orphan = row.orphan
    ? ' There is no copy of this workflow in your library - download or restore it first if you want to keep it.'
    : '';
  return `"${row.workflowName}" stops running in the cloud. Scheduled runs are cancelled${portal}. Run history and usage are kept, and you can deploy it again at any time.${orphan}`;
}

export function purgeQuestion(row: Deployment): string {
  const tail = row.orphan
    ? ' There is no copy of this workflow in your library, so download it first if you want to keep it.'
    : ' Your local copy and its version history are not touched.';
  return `Everything Zelkor Cloud holds for "${row.workflowName}" is removed: the deployed workflow, its scheduled runs, its published page, and the cloud copy of its run history and usage. This cannot be undone.${tail}`;
}
