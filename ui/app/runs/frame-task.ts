/** How long views that get no frames (a hidden window) wait before their frame tasks run anyway. */
export const FRAME_FALLBACK_MS = 100;

export interface FrameTask {
  /** Runs the task at the next frame; asking again before then runs it still once. */
  request(): void;
  cancel(): void;
}

// One queue for every view, so what a burst of run events changed is drawn in the same frame and the same check.
const queued = new Set<() => void>();
let frame = 0;
let timer: ReturnType<typeof setTimeout> | undefined;

function unschedule(): void {
  if (frame) cancelAnimationFrame(frame);
  clearTimeout(timer);
  frame = 0;
  timer = undefined;
}

function flush(): void {
  unschedule();
  const tasks = [...queued];
  queued.clear();
  for (const task of tasks) task();
}

/** A view update coalesced to at most once a frame, however many changes ask for it in between. */
export function frameTask(task: () => void): FrameTask {
  return {
    request: () => {
      queued.add(task);
      if (timer !== undefined) return;
      timer = setTimeout(flush, FRAME_FALLBACK_MS);
      if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(flush);
    },
    cancel: () => {
      queued.delete(task);
      if (queued.size === 0) unschedule();
    },
  };
}
