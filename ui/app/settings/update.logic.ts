import type { UpdateDownloadEvent } from '../shell';

/** What a download has counted so far: the announced total (0 when unknown) and the bytes received. */
export interface DownloadCount {
  total: number;
  received: number;
  /** The share received, 0 to 1. */
  progress: number;
}

export const DOWNLOAD_START: DownloadCount = { total: 0, received: 0, progress: 0 };

/**
 * The count after one download event. Without a total the share stays 0 until "Finished"; with one it never
 * passes 1, whatever the server sends.
 */
export function countDownload(count: DownloadCount, event: UpdateDownloadEvent): DownloadCount {
  switch (event.event) {
    case 'Started':
      return { ...count, total: event.data.contentLength ?? 0 };
    case 'Progress': {
      const received = count.received + event.data.chunkLength;
      const progress = count.total > 0 ? Math.min(received / count.total, 1) : count.progress;
      return { ...count, received, progress };
    }
    case 'Finished':
      return { ...count, progress: 1 };
    default: {
      const unknownEvent: never = event;
      return unknownEvent;
    }
  }
}

/** The restart question's message for a downloaded version. */
export function restartQuestion(version: string): string {
  return (
    `Zelkor Agent Studio ${version} has been downloaded. Restart now to finish updating, ` +
    'or it will be installed automatically the next time you open the app.'
  );
}
