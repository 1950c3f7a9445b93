export { FakeHostBridge, provideFakeHostBridge, type FakeAnswer, type FakeCall } from './fake-host-bridge';
export { FailingStorage, MemoryStorage } from './storages';
export { RecordingUsageCounters } from './usage-counters';
