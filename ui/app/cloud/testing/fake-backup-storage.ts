/** The backup rows of the browser database and the stored connections, in memory. */
export class FakeBackupStorage {
  readonly states = new Map<string, Record<string, unknown>>();
  connections: { id: string; name: string; secretKeys?: string[] }[] = [{ id: 'crm', name: 'Sales CRM', secretKeys: ['token'] }];
  failConnections = false;
  async getBackupState(id: string) {
    return this.states.get(id);
  }
  async saveBackupState(row: { workflowId: string }) {
    this.states.set(row.workflowId, { ...row });
  }
  async removeBackupState(id: string) {
    this.states.delete(id);
  }
  async clearBackupState() {
    this.states.clear();
  }
  async listConnections() {
    if (this.failConnections) throw new Error('IndexedDB request failed.');
    return this.connections;
  }
}
