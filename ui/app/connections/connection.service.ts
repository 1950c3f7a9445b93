import { Injectable, inject, signal } from '@angular/core';
import { STORAGE_CLOCK, StorageService } from '../workflow';
import {
  checkConnectionName,
  newConnectionRecordId,
  uniqueNames,
  workflowUsesConnection,
  type ConnectionAuth,
  type ConnectionLimits,
  type ConnectionRecord,
  type ConnectionType,
} from './connection.logic';
import { ConnectionStore } from './connection-store.service';

export interface NewConnection {
  name: string;
  type: ConnectionType;
  config?: Record<string, string>;
  secretKeys?: string[];
  auth?: ConnectionAuth;
  allowWrites?: boolean;
  limits?: ConnectionLimits;
}

export type ConnectionPatch = Partial<Omit<ConnectionRecord, 'id' | 'createdAt' | 'updatedAt'>>;

/** The editing side of connections: the list the views show, and every change to a record. */
@Injectable({ providedIn: 'root' })
export class ConnectionService {
  private readonly storage = inject(StorageService);
  private readonly store = inject(ConnectionStore);
  private readonly now = inject(STORAGE_CLOCK);

  private readonly connectionsState = signal<ConnectionRecord[]>([]);
  /** The stored connections, most recently changed first. */
  readonly connections = this.connectionsState.asReadonly();

  constructor() {
    void this.refresh();
  }

  get secretsSupported(): boolean {
    return this.store.secretsSupported;
  }

  /** Reloads the list; a failed read leaves it empty. */
  async refresh(): Promise<void> {
    try {
      this.connectionsState.set((await this.storage.listConnections()) as ConnectionRecord[]);
    } catch {
      this.connectionsState.set([]);
    }
  }

  secretPresent(id: string, name: string): Promise<boolean> {
    return this.store.secretPresent(id, name);
  }

  async create(input: NewConnection): Promise<ConnectionRecord> {
    const name = checkConnectionName(input.name);
    const at = new Date(this.now()).toISOString();
    const record: ConnectionRecord = {
      id: newConnectionRecordId(this.now()),
      name,
      type: input.type,
      config: { ...(input.config ?? {}) },
      secretKeys: uniqueNames(input.secretKeys ?? []),
      auth: input.auth ?? { mode: 'none' },
      ...(input.allowWrites === true ? { allowWrites: true } : {}),
      ...(input.limits ? { limits: { ...input.limits } } : {}),
      createdAt: at,
      updatedAt: at,
    };
    await this.storage.saveConnection(record);
    await this.refresh();
    return record;
  }

  rename(id: string, name: string): Promise<ConnectionRecord> {
    return this.update(id, { name: checkConnectionName(name) });
  }

  async update(id: string, patch: ConnectionPatch): Promise<ConnectionRecord> {
    const current = await this.find(id);
    if (!current) throw new Error(`Connection "${id}" was not found.`);
    const name = patch.name !== undefined ? checkConnectionName(patch.name) : current.name.trim();
    const record: ConnectionRecord = {
      ...current,
      ...patch,
      id: current.id,
      createdAt: current.createdAt,
      name,
      updatedAt: new Date(this.now()).toISOString(),
    };
    await this.storage.saveConnection(record);
    await this.refresh();
    return record;
  }

  /** Saved workflows whose nodes, notifications or embedded sub-workflows use the connection. */
  async referencingWorkflows(id: string): Promise<{ id: string; name: string }[]> {
    const library = await this.storage.listWorkflows();
    return library.filter((spec) => workflowUsesConnection(spec, id)).map((spec) => ({ id: spec.id, name: spec.name }));
  }

  async writeSecret(id: string, name: string, value: string): Promise<void> {
    const record = await this.find(id);
    if (!record) throw new Error(`Connection "${id}" was not found.`);
    await this.store.writeSecret(id, name, value);
    if (!record.secretKeys.includes(name)) await this.update(id, { secretKeys: [...record.secretKeys, name] });
  }

  clearSecret(id: string, name: string): Promise<void> {
    return this.store.clearSecret(id, name);
  }

  async removeSecretField(id: string, name: string): Promise<void> {
    const record = await this.find(id);
    if (!record) throw new Error(`Connection "${id}" was not found.`);
    await this.store.clearSecret(id, name);
    if (record.secretKeys.includes(name)) await this.update(id, { secretKeys: record.secretKeys.filter((n) => n !== name) });
  }

  /** Deletes the keychain entries, then the record; a keychain failure keeps the record. */
  async remove(id: string): Promise<void> {
    const record = await this.find(id);
    if (!record) return;
    if (this.store.secretsSupported) {
      for (const name of record.secretKeys) {
        try {
          await this.store.clearSecret(id, name);
        } catch (error) {
          const reason = error instanceof Error ? error.message : String(error);
          throw new Error(
            `Could not remove the secret "${name}" for connection "${record.name}" (${id}): ${reason}. The connection was not deleted.`,
          );
        }
      }
    }
    await this.storage.removeConnection(id);
    await this.refresh();
  }

  private async find(id: string): Promise<ConnectionRecord | undefined> {
    return this.connectionsState().find((c) => c.id === id) ?? ((await this.storage.getConnection(id)) as ConnectionRecord | undefined);
  }
}
