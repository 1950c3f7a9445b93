import { describe, expect, it } from 'vitest';
import type { WorkflowSpec } from '../workflow/logic';
import {
  backupConnectionIds,
  backupHash,
  backupSummary,
  backupUsageLine,
  buildBackupBody,
  daysLeftText,
  formatBackupSize,
  readBackupConnections,
  readBackupRows,
  restoredDetail,
  turnOffMessage,
  uploadRefusal,
  type BackupRow,
} from './backup.logic';

const node = (id: string, data: Record<string, unknown>) => ({
  id,
  name: id,
  kind: 'http-request',
  category: 'flow',
  icon: '',
  position: { x: 0, y: 0 },
  ports: [],
  data,
});

const SPEC = {
  version: 1,
  id: 'wf-1',
  name: 'Orders',
  graph: { nodes: [node('a', { connectionId: 'crm' }), node('b', { connectionId: '' }), node('c', { connectionId: 7 })], connections: [] },
  savedAt: '2026-01-01T00:00:00.000Z',
  subWorkflows: {
    sub: {
      id: 'sub',
      name: 'Sub',
      graph: { nodes: [node('d', { connectionId: 'db' }), node('e', { connectionId: 'crm' })], connections: [] },
    },
  },
} as unknown as WorkflowSpec;

const row = (sizeBytes: number, extra: Partial<BackupRow> = {}): BackupRow => ({
  workflowId: 'wf',
  name: 'W',
  revision: 1,
  sizeBytes,
  savedAt: '',
  deletedAt: null,
  daysRemaining: 0,
  ...extra,
});

describe('what a backup carries', () => {
  it('names every connection of the graph and its sub-workflows once', () => {
    expect(backupConnectionIds(SPEC)).toEqual(['crm', 'db']);
  });

  it('takes names from the store and falls back to the id', () => {
    expect(buildBackupBody(SPEC, new Map([['crm', 'Sales CRM']]))).toEqual({
      spec: SPEC,
      connections: [
        { id: 'crm', name: 'Sales CRM' },
        { id: 'db', name: 'db' },
      ],
    });
  });

  it('the hash ignores key order and the save time, and changes with the content', () => {
    const reordered = Object.fromEntries(Object.entries(SPEC).reverse()) as unknown as WorkflowSpec;
    expect(backupHash(reordered)).toBe(backupHash(SPEC));
    expect(backupHash({ ...SPEC, savedAt: '2026-06-01T00:00:00.000Z' })).toBe(backupHash(SPEC));
    expect(backupHash({ ...SPEC, name: 'Orders 2' })).not.toBe(backupHash(SPEC));
  });
});

describe('what the cloud answers', () => {
  it('reads rows leniently and drops rows without an id', () => {
    expect(
      readBackupRows([
        { workflowId: 'wf-1', name: 'Orders', revision: 3, sizeBytes: 2048, savedAt: '2026-01-01T00:00:00Z', deletedAt: null },
        { workflowId: 'wf-2', revision: 'x', deletedAt: '2026-01-02T00:00:00Z', daysRemaining: 29 },
        { name: 'no id' },
        'junk',
      ]),
    ).toEqual([
      {
        workflowId: 'wf-1',
        name: 'Orders',
        revision: 3,
        sizeBytes: 2048,
        savedAt: '2026-01-01T00:00:00Z',
        deletedAt: null,
        daysRemaining: 0,
      },
      { workflowId: 'wf-2', name: 'wf-2', revision: 1, sizeBytes: 0, savedAt: '', deletedAt: '2026-01-02T00:00:00Z', daysRemaining: 29 },
    ]);
    expect(readBackupRows({ backups: [] })).toEqual([]);
  });

  it.each([
    [{ code: 'backup_conflict', revision: 4 }, 'backup_conflict'],
    [{ code: 'backup_too_large' }, 'backup_too_large'],
    [{ code: 'backup_cap' }, 'backup_cap'],
    [{ code: 'other' }, null],
    [null, null],
  ])('refusal %j', (detail, code) => {
    expect(uploadRefusal(detail)).toBe(code);
  });

  it('reads the connections of a download', () => {
    expect(readBackupConnections({ connections: [{ id: 'crm', name: 'CRM' }, { id: 'db' }, { name: 'x' }] })).toEqual([
      { id: 'crm', name: 'CRM' },
      { id: 'db', name: 'db' },
    ]);
  });
});

describe('texts of the backup section', () => {
  it.each([
    [1_572_864, '1.5 MB'],
    [1_048_576, '1.0 MB'],
    [1_048_575, '1024 kB'],
    [100, '1 kB'],
    [0, '1 kB'],
    [1536, '2 kB'],
  ])('%i bytes show as %s', (bytes, text) => {
    expect(formatBackupSize(bytes)).toBe(text);
  });

  it.each([
    [{ disabled: true, loaded: true, used: 2, cap: 10, rows: [row(100)] }, 'Off'],
    [{ disabled: false, loaded: false, used: 0, cap: 0, rows: [] }, 'On'],
    [{ disabled: false, loaded: true, used: 0, cap: 10, rows: [] }, 'On · 0 of 10'],
    [{ disabled: false, loaded: true, used: 2, cap: 10, rows: [row(1_048_576), row(524_288)] }, 'On · 2 of 10 · 1.5 MB'],
  ])('summary %#', (state, text) => {
    expect(backupSummary(state)).toBe(text);
  });

  it.each([
    [{ used: 1, cap: 1, revisionsKept: 5, rows: [], waiting: 0 }, '1 of 1 workflow backed up · up to 5 versions kept for each'],
    [
      { used: 2, cap: 25, revisionsKept: 10, rows: [row(2048)], waiting: 3 },
      '2 of 25 workflows backed up · 2 kB · up to 10 versions kept for each · 3 waiting for the next save',
    ],
  ])('usage line %#', (state, text) => {
    expect(backupUsageLine(state)).toBe(text);
  });

  it('days left, the restored toast and both turn-off questions', () => {
    expect([daysLeftText(1), daysLeftText(30)]).toEqual(['1 day left', '30 days left']);
    expect(restoredDetail('Orders', [])).toBe('"Orders" is back in your workflow library.');
    expect(restoredDetail('Orders', ['CRM', 'Warehouse DB'])).toBe('Reconnect CRM, Warehouse DB before running it.');
    expect(turnOffMessage(0)).toBe(
      'Nothing is stored right now, so there is nothing to destroy. This cannot be undone. Your local workflow library is not touched, and you can turn backup on again at any time.',
    );
    expect(turnOffMessage(1)).toMatch(/^All 1 backup stored for your account are destroyed immediately, earlier revisions included\. This/);
    expect(turnOffMessage(3)).toMatch(/^All 3 backups stored/);
  });
});
