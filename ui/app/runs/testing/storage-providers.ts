import { IDBFactory } from 'fake-indexeddb';
import { USAGE_COUNTERS } from '../../shell';
import { RecordingUsageCounters } from '../../shell/testing';
import { STORAGE_IDB_FACTORY, STORAGE_OWNER, type OwnerId } from '../../workflow';

/** Providers of a fresh in-memory browser database with the given owner, for the runs feature's tests. */
export function storageProviders(owner: () => OwnerId = () => null) {
  return [
    { provide: STORAGE_IDB_FACTORY, useValue: new IDBFactory() },
    { provide: STORAGE_OWNER, useValue: owner },
    { provide: USAGE_COUNTERS, useValue: new RecordingUsageCounters() },
  ];
}
