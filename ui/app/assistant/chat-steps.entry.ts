// Loaded on its own by the chat's deferred blocks, so the steps list is not part of the first screen.
export { ChatSteps, formatDuration } from './chat-steps.component';
