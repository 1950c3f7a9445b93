import { Injectable, InjectionToken, signal } from '@angular/core';
import type { ConnectionRecord } from './connection.logic';
import type { ConnectorBundle, ConnectorFinding } from './connector.logic';

/** Opens the connection editor on a new connection or on a record. */
@Injectable({ providedIn: 'root' })
export class ConnectionEditorDialogService {
  readonly visible = signal(false);
  readonly editing = signal<ConnectionRecord | null>(null);

  openNew(): void {
    this.editing.set(null);
    this.visible.set(true);
  }

  openEdit(record: ConnectionRecord): void {
    this.editing.set(record);
    this.visible.set(true);
  }

  close(): void {
    this.visible.set(false);
    this.editing.set(null);
  }
}

/** Opens the install dialog on a bundle, with the warnings of its file and the file name. */
@Injectable({ providedIn: 'root' })
export class ConnectorInstallDialogService {
  readonly visible = signal(false);
  readonly bundle = signal<ConnectorBundle | null>(null);
  readonly warnings = signal<readonly ConnectorFinding[]>([]);
  readonly fileName = signal<string | null>(null);

  open(bundle: ConnectorBundle, options: { warnings?: readonly ConnectorFinding[]; fileName?: string } = {}): void {
    this.bundle.set(bundle);
    this.warnings.set(options.warnings ?? []);
    this.fileName.set(options.fileName ?? null);
    this.visible.set(true);
  }

  close(): void {
    this.visible.set(false);
    this.bundle.set(null);
    this.warnings.set([]);
    this.fileName.set(null);
  }
}

/** Opens the package dialog, optionally with some nodes chosen in advance. */
@Injectable({ providedIn: 'root' })
export class ConnectorPackageDialogService {
  readonly visible = signal(false);
  readonly preselectedNodeIds = signal<readonly string[]>([]);

  open(nodeIds: readonly string[] = []): void {
    this.preselectedNodeIds.set([...nodeIds]);
    this.visible.set(true);
  }

  close(): void {
    this.visible.set(false);
    this.preselectedNodeIds.set([]);
  }
}

/**
 * The deploy target's copies of connection secrets. The root binds the cloud's deploy service, which sits above
 * this row; unbound, there is no target.
 */
export interface ConnectionDeployTarget {
  configured(): boolean;
  /** The managed cloud asks consent before a secret is stored there; other providers need none. */
  managed(): boolean;
  connectionSecretNames(): Promise<string[]>;
  putConnectionSecret(connectionId: string, secretKey: string, value: string, options: { silent?: boolean }): Promise<boolean>;
  deleteConnectionSecret(connectionId: string, secretKey: string): Promise<boolean>;
}

export const CONNECTION_DEPLOY_TARGET = new InjectionToken<ConnectionDeployTarget>('CONNECTION_DEPLOY_TARGET', {
  providedIn: 'root',
  factory: () => ({
    configured: () => false,
    managed: () => false,
    connectionSecretNames: async () => [],
    putConnectionSecret: async () => false,
    deleteConnectionSecret: async () => false,
  }),
});
