export { FakeHostBridge, provideFakeHostBridge, type FakeAnswer, type FakeCall } from './fake-host-bridge';
