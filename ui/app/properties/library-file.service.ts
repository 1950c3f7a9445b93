import { Injectable, inject } from '@angular/core';
import { ToastService } from '../frame';
import { DesktopBridgeService } from '../shell';

const MARKDOWN_FILTERS = [{ name: 'Markdown', extensions: ['md', 'markdown'] }];
/** What the hidden file inputs accept in the browser. */
export const MARKDOWN_ACCEPT = '.md,.markdown,text/markdown';

function reason(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Reads and writes library Markdown files. In the desktop app both go through native dialogs and the host's
 * file commands (the web view's own file input and downloads bypass them); in a browser the component's
 * hidden file input reads, and a download writes.
 */
@Injectable({ providedIn: 'root' })
export class LibraryFileService {
  private readonly bridge = inject(DesktopBridgeService);
  private readonly toast = inject(ToastService);

  get isDesktop(): boolean {
    return this.bridge.isDesktop;
  }

  /**
   * The text of the file to import: in the desktop app from the native open dialog (null when cancelled or
   * unreadable); in a browser this opens the hidden `input`, whose change event brings the text (`readChosen`).
   */
  chooseMarkdown(title: string, input: HTMLInputElement): Promise<string | null> {
    if (this.isDesktop) return this.pickMarkdown(title);
    input.click();
    return Promise.resolve(null);
  }

  /** Desktop only: the chosen file's text, or null when cancelled or unreadable (the error toast says why). */
  private async pickMarkdown(title: string): Promise<string | null> {
    try {
      const picked = await this.bridge.openTextFileDialog({ title, filters: MARKDOWN_FILTERS });
      return picked?.text ?? null;
    } catch (error) {
      this.toast.error('Could not import', reason(error));
      return null;
    }
  }

  /** Saves (desktop) or downloads (browser) the text; a failed write shows the error toast with the reason. */
  async saveMarkdown(title: string, fileName: string, content: string): Promise<void> {
    if (!this.isDesktop) {
      download(fileName, content);
      return;
    }
    try {
      await this.bridge.saveTextFileDialog({ title, filters: MARKDOWN_FILTERS, defaultPath: fileName, content });
    } catch (error) {
      this.toast.error('Export failed', reason(error));
    }
  }

  /** The text of the file chosen in a hidden input; the input is reset so the same file can be chosen again. */
  async readChosen(input: HTMLInputElement): Promise<string | null> {
    const file = input.files?.[0] ?? null;
    input.value = '';
    if (!file) return null;
    try {
      return await file.text();
    } catch (error) {
      this.toast.error('Could not import', reason(error));
      return null;
    }
  }
}

/** A browser download of a Markdown text; the object address is released right after the download starts. */
function download(fileName: string, content: string): void {
  const url = URL.createObjectURL(new Blob([content], { type: 'text/markdown' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}
