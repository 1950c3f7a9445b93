import { Injectable, InjectionToken, inject } from '@angular/core';
import { ToastService } from '../../frame';
import { DesktopBridgeService } from '../../shell';
import { USAGE_CLOCK } from '../usage-analytics.service';
import { usageCsv, usageCsvFileName, type UsageEntry } from '../usage-analytics.logic';

/** Starts a browser download of a text; replaceable in tests. */
export const USAGE_DOWNLOAD = new InjectionToken<(fileName: string, content: string) => void>('USAGE_DOWNLOAD', {
  providedIn: 'root',
  factory: () => (fileName, content) => {
    const url = URL.createObjectURL(new Blob([content], { type: 'text/csv' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    URL.revokeObjectURL(url);
  },
});

const reason = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** Writes the ledger as CSV: through the native save dialog and an atomic write on the desktop, else a download. */
@Injectable({ providedIn: 'root' })
export class UsageExportService {
  private readonly bridge = inject(DesktopBridgeService);
  private readonly toast = inject(ToastService);
  private readonly clock = inject(USAGE_CLOCK);
  private readonly download = inject(USAGE_DOWNLOAD);

  async exportCsv(entries: readonly UsageEntry[]): Promise<void> {
    if (entries.length === 0) {
      this.toast.warning('Nothing to export', 'No runs match the current filters.');
      return;
    }
    const content = usageCsv(entries);
    const fileName = usageCsvFileName(this.clock());
    if (this.bridge.isDesktop) {
      try {
        const path = await this.bridge.saveTextFileDialog({
          title: 'Export usage',
          defaultPath: fileName,
          filters: [{ name: 'CSV', extensions: ['csv'] }],
          content,
        });
        if (path === null) return;
      } catch (error) {
        this.toast.error('Export failed', reason(error));
        return;
      }
    } else {
      this.download(fileName, content);
    }
    this.toast.success('Exported', `${entries.length} ${entries.length === 1 ? 'run' : 'runs'} written to CSV.`);
  }
}
