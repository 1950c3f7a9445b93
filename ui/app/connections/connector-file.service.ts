import { Injectable, inject } from '@angular/core';
import { DesktopBridgeService } from '../shell';
import { CONNECTOR_MAX_FILE_BYTES, connectorFileName, overLimitFinding, serializeConnector, type ConnectorBundle } from './connector.logic';

/** Connector files in and out: a picked file's text, and a bundle saved through the native dialog or a download. */
@Injectable({ providedIn: 'root' })
export class ConnectorFileService {
  private readonly desktop = inject(DesktopBridgeService);

  /**
   * The text of a picked file, or the over-limit sentence for a file too large to hold a connector: reading
   * that much would hold the window for nothing.
   */
  async read(file: Blob): Promise<{ text: string } | { error: string }> {
    if (file.size > CONNECTOR_MAX_FILE_BYTES) return { error: overLimitFinding(file.size).message };
    return { text: await readText(file) };
  }

  /** Saves the bundle as its file name; the name written, or null when the save dialog was cancelled. */
  async save(bundle: ConnectorBundle, title: string): Promise<string | null> {
    const name = connectorFileName(bundle);
    const content = serializeConnector(bundle);
    if (this.desktop.isDesktop) {
      const path = await this.desktop.saveTextFileDialog({
        title,
        defaultPath: name,
        filters: [{ name: 'Connector file', extensions: ['json'] }],
        content,
      });
      return path === null ? null : name;
    }
    const url = URL.createObjectURL(new Blob([content], { type: 'application/json' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 0);
    return name;
  }
}

function readText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read.'));
    reader.readAsText(file);
  });
}
