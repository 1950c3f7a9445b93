import { afterEach, describe, expect, it, vi } from 'vitest';
import { FRAME_FALLBACK_MS, frameTask } from './frame-task';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a frame task', () => {
  it('runs once at the next frame however often it was asked for, and again when asked after that', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const task = vi.fn();
    const frame = frameTask(task);
    frame.request();
    frame.request();
    frame.request();
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(task).toHaveBeenCalledTimes(1);
    // The fallback timer of that frame is gone with it.
    vi.advanceTimersByTime(FRAME_FALLBACK_MS * 2);
    expect(task).toHaveBeenCalledTimes(1);
    frame.request();
    vi.advanceTimersToNextFrame();
    expect(task).toHaveBeenCalledTimes(2);
  });

  it('runs the tasks of several views in one frame, each once', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const order: string[] = [];
    const trace = frameTask(() => order.push('trace'));
    const lines = frameTask(() => order.push('lines'));
    trace.request();
    lines.request();
    trace.request();
    vi.advanceTimersToNextFrame();
    expect(order).toEqual(['trace', 'lines']);
  });

  it('runs after the fallback time when no frame comes, and not at all once cancelled', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.stubGlobal('requestAnimationFrame', () => 1);
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    const task = vi.fn();
    const frame = frameTask(task);
    frame.request();
    vi.advanceTimersByTime(FRAME_FALLBACK_MS - 1);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(task).toHaveBeenCalledTimes(1);
    frame.request();
    frame.cancel();
    vi.advanceTimersByTime(FRAME_FALLBACK_MS);
    expect(task).toHaveBeenCalledTimes(1);
  });
});
