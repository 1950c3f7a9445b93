// The graph builder of the engine's tests, for other rows' tests.
export { GraphBuilder } from '../testing-graphs';
