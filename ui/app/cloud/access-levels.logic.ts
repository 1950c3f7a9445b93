/** Access levels, lowest first. */
export const ACCESS_LEVELS = ['operator', 'editor', 'builder', 'admin'] as const;
export type AccessLevel = (typeof ACCESS_LEVELS)[number];

/** The permissions each level adds to those of the levels below it; they mirror what the cloud enforces. */
const ADDED_PERMISSIONS: Record<AccessLevel, readonly string[]> = {
  operator: [
    'run.trigger',
    'run.monitor',
    'run.answer_gate',
    'read.runs',
    'read.traces',
    'read.usage',
    'read.notifications',
    'read.workflows',
  ],
  editor: ['edit.prompt', 'edit.cron', 'edit.node_config', 'edit.connection_secret'],
  builder: ['workflow.create', 'graph.structure', 'deploy.push', 'deploy.delete', 'connection.manage', 'eval.manage', 'portal.manage'],
  admin: ['member.manage'],
};

/** Every permission of each level: its own plus those of every level below it. */
export const LEVEL_PERMISSIONS: Readonly<Record<AccessLevel, ReadonlySet<string>>> = (() => {
  const table = {} as Record<AccessLevel, ReadonlySet<string>>;
  let held: string[] = [];
  for (const level of ACCESS_LEVELS) {
    held = [...held, ...ADDED_PERMISSIONS[level]];
    table[level] = new Set(held);
  }
  return table;
})();

const NO_PERMISSIONS: ReadonlySet<string> = new Set();

export function isAccessLevel(value: unknown): value is AccessLevel {
  return typeof value === 'string' && (ACCESS_LEVELS as readonly string[]).includes(value);
}

function permissionsOf(level: unknown): ReadonlySet<string> {
  return isAccessLevel(level) ? LEVEL_PERMISSIONS[level] : NO_PERMISSIONS;
}

/** Whether the level holds the permission; an invalid level holds none. */
export function levelCan(level: unknown, permission: string): boolean {
  return permissionsOf(level).has(permission);
}

/** Whether both are levels and `level` holds every permission of `other`. */
export function levelAtLeast(level: unknown, other: unknown): boolean {
  if (!isAccessLevel(level) || !isAccessLevel(other)) return false;
  const held = permissionsOf(level);
  return [...permissionsOf(other)].every((permission) => held.has(permission));
}

/** An owner the app can work for: the personal account (`orgId` null) or an organisation. */
export interface OwnerEntry {
  orgId: string | null;
  label: string;
  level?: string;
}

export const PERSONAL_OWNER_LABEL = 'Personal';

/** The request header that names the active organisation; absent for the personal account. */
export const OWNER_HEADER = 'X-Zelkor-Owner';

/** A label for an organisation the profile gave no name for, made from its id. */
export function fallbackOwnerLabel(orgId: string): string {
  const rest = orgId.startsWith('org_') ? orgId.slice(4) : orgId;
  return rest.length <= 8 ? `Organisation ${rest}` : `Organisation ${rest.slice(-6)}`;
}

/** The personal entry (label kept) followed by each organisation once, first occurrence first. */
export function mergeOwners(current: readonly OwnerEntry[], entries: readonly OwnerEntry[]): OwnerEntry[] {
  const personal = current.find((entry) => entry.orgId === null) ?? { orgId: null, label: PERSONAL_OWNER_LABEL };
  const seen = new Set<string>();
  const organisations: OwnerEntry[] = [];
  for (const entry of entries) {
    if (entry.orgId === null || seen.has(entry.orgId)) continue;
    seen.add(entry.orgId);
    organisations.push(entry);
  }
  return [{ ...personal, orgId: null }, ...organisations];
}

/** The owner entries of a profile's `owners` list, labelled by its name, the membership's name or the fallback. */
export function ownersOfProfile(owners: readonly unknown[], membershipNames: ReadonlyMap<string, string>): OwnerEntry[] {
  const entries: OwnerEntry[] = [];
  for (const owner of owners) {
    if (!owner || typeof owner !== 'object') continue;
    const { ownerId, name, level } = owner as Record<string, unknown>;
    if (typeof ownerId !== 'string' || ownerId === '') continue;
    const named = typeof name === 'string' ? name.trim() : '';
    const label = named || membershipNames.get(ownerId) || fallbackOwnerLabel(ownerId);
    entries.push(typeof level === 'string' ? { orgId: ownerId, label, level } : { orgId: ownerId, label });
  }
  return entries;
}

/** The question before a switch closes unsaved documents. */
export function discardQuestion(unsavedNames: readonly string[]): string {
  const verb = unsavedNames.length > 1 ? 'have' : 'has';
  return (
    `Switching account closes every open workflow, and ${unsavedNames.join(', ')} ${verb} changes that are not saved. ` +
    'Save first if you want to keep them.'
  );
}
