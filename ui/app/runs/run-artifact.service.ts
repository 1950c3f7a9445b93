import { Injectable, inject } from '@angular/core';
import type { RunFileFacility, RunFileRef, StoredRunFile } from '../engine';
import { StorageService } from '../workflow';

/** How long a download's blob address stays valid; the web view reads it after the click returns. */
const DOWNLOAD_URL_LIFETIME_MS = 60_000;

/** The files of runs, kept in the browser database beside the run records. */
@Injectable({ providedIn: 'root' })
export class RunArtifactService implements RunFileFacility {
  private readonly storage = inject(StorageService);

  put(runId: string, file: StoredRunFile): Promise<void> {
    return this.storage.putRunArtifact(runId, file);
  }

  get(runId: string, id: string): Promise<StoredRunFile | undefined> {
    return this.storage.getRunArtifact(runId, id);
  }

  list(runId: string): Promise<RunFileRef[]> {
    return this.storage.listRunArtifacts(runId);
  }

  /** Saves one file of a run through the browser's download; fails with a sentence when the run no longer holds it. */
  async download(runId: string, id: string): Promise<void> {
    const file = await this.get(runId, id);
    if (!file) throw new Error(`Run "${runId}" holds no file ${id}; it may have been removed with the run's history.`);
    downloadRunFile(file);
  }
}

/**
 * Saves a run file: a blob of its MIME type under its name. In the desktop app the host answers this download
 * with its save dialog.
 */
export function downloadRunFile(file: { ref: RunFileRef; bytes: Uint8Array }, page: Document = document): void {
  const blob = new Blob([file.bytes as Uint8Array<ArrayBuffer>], { type: file.ref.mimeType || 'application/octet-stream' });
  const url = URL.createObjectURL(blob);
  const link = page.createElement('a');
  link.href = url;
  link.download = file.ref.name;
  link.rel = 'noopener';
  link.style.display = 'none';
  page.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  }
}
