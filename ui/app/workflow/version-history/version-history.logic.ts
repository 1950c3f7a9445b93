/** What the version history dialog writes for a version and a comparison. No Angular, no DOM. */
import type { WorkflowVersion } from '../storage.service';

/** The row class of a version: how it came to be. */
export type VersionKind = 'deploy' | 'autosave' | 'restore' | 'manual';

export interface VersionLook {
  readonly kind: VersionKind;
  readonly label: string;
  readonly icon: string;
}

const LOOKS: Readonly<Record<VersionKind, VersionLook>> = {
  deploy: { kind: 'deploy', label: 'Deployed', icon: 'ti ti-cloud-up' },
  autosave: { kind: 'autosave', label: 'Autosave', icon: 'ti ti-refresh' },
  restore: { kind: 'restore', label: 'Restored', icon: 'ti ti-history' },
  manual: { kind: 'manual', label: 'Saved', icon: 'ti ti-device-floppy' },
};

/** A deployed version reads "Deployed" whatever save recorded it. */
export function versionLook(version: Pick<WorkflowVersion, 'trigger' | 'deployed'>): VersionLook {
  if (version.deployed === true || version.trigger === 'deploy') return LOOKS.deploy;
  if (version.trigger === 'autosave') return LOOKS.autosave;
  if (version.trigger === 'restore') return LOOKS.restore;
  return LOOKS.manual;
}

/** The line under the title; a workflow no longer in the library is "Workflow". */
export function historySubtitle(currentName: string | null | undefined): string {
  return `${currentName || 'Workflow'} - saved edits that survive restarts.`;
}

export function changeCount(count: number): string {
  return count === 1 ? '1 change' : `${count} changes`;
}
