/** How long a view that gets no frames (a hidden window) waits before it runs a frame task anyway. */
export const FRAME_FALLBACK_MS = 100;

export interface FrameTask {
  /** Runs the task at the next frame; asking again before then runs it still once. */
  request(): void;
  cancel(): void;
}

/** A view update coalesced to at most once a frame, however many changes ask for it in between. */
export function frameTask(task: () => void): FrameTask {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (frame) cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
    timer = undefined;
  };
  const run = () => {
    cancel();
    task();
  };
  return {
    request: () => {
      if (timer !== undefined) return;
      timer = setTimeout(run, FRAME_FALLBACK_MS);
      if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(run);
    },
    cancel,
  };
}
