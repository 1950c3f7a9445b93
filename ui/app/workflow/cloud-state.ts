import { InjectionToken, signal, type Signal, type Type } from '@angular/core';

/**
 * What the library reads of the cloud's deployments: the list for the export manifest and the tear-down
 * before a delete. The root binds the cloud deploy service here; a member it lacks means "nothing deployed".
 */
export interface CloudDeployments {
  listDeployments?(): Promise<unknown>;
  purgeIfDeployed?(workflowId: string): Promise<boolean>;
}

export const CLOUD_DEPLOYMENTS = new InjectionToken<CloudDeployments>('CLOUD_DEPLOYMENTS', {
  providedIn: 'root',
  factory: () => ({}),
});

/** One entry of the cloud backup list, as the workflows panel reads it. */
export interface CloudBackupEntry {
  workflowId: string;
  name?: string;
}

/** What a restore from the cloud backup gave. */
export interface CloudBackupRestore {
  outcome: 'kept-local' | 'failed' | 'replaced' | 'restored';
  missingConnections: readonly string[];
}

/**
 * What the workflows panel reads of the cloud backup, to offer a restore into an empty library. The root binds
 * the backup service here; unbound, nothing is backed up and nothing is offered.
 */
export interface CloudBackups {
  backups: Signal<readonly CloudBackupEntry[]>;
  tombstones: Signal<readonly CloudBackupEntry[]>;
  loaded: Signal<boolean>;
  restore(workflowId: string, options: { collision: 'replace' }): Promise<CloudBackupRestore>;
}

export const CLOUD_BACKUPS = new InjectionToken<CloudBackups>('CLOUD_BACKUPS', {
  providedIn: 'root',
  factory: () => ({
    backups: signal([]),
    tombstones: signal([]),
    loaded: signal(false),
    restore: async () => ({ outcome: 'failed', missingConnections: [] }),
  }),
});

/**
 * The organisation's deployed workflows, which the workflows panel shows instead of the library while the
 * account may only use the cloud library. The root binds the cloud's view here; unbound, the library shows.
 */
export interface CloudLibraryView {
  cloudLibraryOnly(): boolean;
  component: Type<unknown> | null;
}

export const CLOUD_LIBRARY = new InjectionToken<CloudLibraryView>('CLOUD_LIBRARY', {
  providedIn: 'root',
  factory: () => ({ cloudLibraryOnly: () => false, component: null }),
});
