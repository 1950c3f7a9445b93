import { Injectable, inject } from '@angular/core';
import {
  HOST_BRIDGE,
  invokeStreaming,
  type CloseGuard,
  type HostCommandArgs,
  type HostCommandName,
  type HostCommandResult,
  type HostEvent,
  type RequestScoped,
  type RequestScopedCommand,
  type StreamingCall,
  type Unlisten,
} from './host-bridge';
import {
  WORKFLOW_FILE_EXTENSION,
  WORKFLOW_FILE_TYPE_NAME,
  exportFileName,
  parseWorkflowFile,
  type WorkflowFileShape,
} from './workflow-file.logic';

/** A file picked in the workflow open dialog, as text, before anything is made of it. */
export interface PickedWorkflowFile {
  path: string;
  text: string;
}

/** The title and file-type filters of a native dialog for a text file. */
export interface TextFileDialogOptions {
  title: string;
  filters: { name: string; extensions: string[] }[];
}

/** A workflow file picked in the open dialog. */
export interface OpenedWorkflowFile {
  path: string;
  spec: WorkflowFileShape;
}

/**
 * Whether the page runs inside the desktop host, and the host operations many features share. Every
 * host-only feature asks `isDesktop` first.
 */
@Injectable({ providedIn: 'root' })
export class DesktopBridgeService {
  private readonly host = inject(HOST_BRIDGE);
  private osVersionCache: string | null = null;

  readonly isDesktop: boolean = this.host.isDesktop;

  /** One host command; rejects with the command's error value (a sentence or a {kind, message} object). */
  invoke<K extends HostCommandName>(command: K, args: HostCommandArgs<K>): Promise<HostCommandResult<K>> {
    return this.host.invoke(command, args);
  }

  /** Every host event of that name; the caller filters by `requestId`. Prefer `invokeStreaming`. */
  listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> {
    return this.host.listen<T>(event, handler);
  }

  /** A long-running command: subscribe, filter by `requestId`, invoke, unsubscribe when it settles. */
  invokeStreaming<E extends RequestScoped, K extends RequestScopedCommand>(call: StreamingCall<E, K>): Promise<HostCommandResult<K>> {
    return invokeStreaming(this.host, call);
  }

  /** Asks `guard` before the desktop window closes (desktop only; a browser page has beforeunload). */
  guardWindowClose(guard: CloseGuard): Promise<Unlisten> {
    return this.host.guardClose(guard);
  }

  /** Opens an address with the system's default handler. */
  openUrl(url: string): Promise<void> {
    return this.host.openUrl(url);
  }

  async osVersion(): Promise<string> {
    if (this.osVersionCache !== null) return this.osVersionCache;
    let text = '';
    if (this.isDesktop) {
      try {
        const answer = await this.host.invoke('os_version', {});
        if (typeof answer === 'string') text = answer.trim();
      } catch {
        // Falls back to the browser's platform below.
      }
    }
    this.osVersionCache = text || this.userAgentPlatform() || 'unknown';
    return this.osVersionCache;
  }

  userAgentPlatform(): string {
    if (typeof navigator === 'undefined') return '';
    const hinted = (navigator as Navigator & { userAgentData?: { platform?: unknown } }).userAgentData?.platform;
    const platform = typeof hinted === 'string' && hinted.trim() !== '' ? hinted : navigator.platform;
    return typeof platform === 'string' ? platform.trim() : '';
  }

  /** The workflow open dialog and the chosen file's text, unparsed, for callers that recognise other formats too. */
  async pickWorkflowFile(): Promise<PickedWorkflowFile | null> {
    this.requireDesktop('Opening workflow files');
    const path = await this.host.openDialog({
      title: 'Open workflow',
      multiple: false,
      directory: false,
      filters: [{ name: WORKFLOW_FILE_TYPE_NAME, extensions: [WORKFLOW_FILE_EXTENSION, 'json'] }],
    });
    if (typeof path !== 'string') return null;
    const text = await this.host.invoke('read_workflow_file', { path });
    if (typeof text !== 'string') throw new Error(`The file "${path}" could not be read as text.`);
    return { path, text };
  }

  async openWorkflowFileDialog(): Promise<OpenedWorkflowFile | null> {
    const picked = await this.pickWorkflowFile();
    return picked && { path: picked.path, spec: parseWorkflowFile(picked.path, picked.text) };
  }

  async saveWorkflowFileDialog(spec: { name?: string }): Promise<string | null> {
    this.requireDesktop('Saving workflow files');
    const path = await this.host.saveDialog({
      title: 'Export workflow',
      defaultPath: exportFileName(spec.name),
      filters: [{ name: WORKFLOW_FILE_TYPE_NAME, extensions: [WORKFLOW_FILE_EXTENSION] }],
    });
    if (typeof path !== 'string') return null;
    await this.host.invoke('write_workflow_file', { path, content: JSON.stringify(spec, null, 2) });
    return path;
  }

  /** A native open dialog for one text file; the chosen path and its text (UTF-8 checked by the host), or null when cancelled. */
  async openTextFileDialog(options: TextFileDialogOptions): Promise<PickedWorkflowFile | null> {
    this.requireDesktop('Opening files');
    const path = await this.host.openDialog({ title: options.title, multiple: false, directory: false, filters: options.filters });
    if (typeof path !== 'string') return null;
    const text = await this.host.invoke('read_workflow_file', { path });
    if (typeof text !== 'string') throw new Error(`The file "${path}" could not be read as text.`);
    return { path, text };
  }

  /** A native save dialog, then an atomic write of `content`; the path written, or null when cancelled. */
  async saveTextFileDialog(options: TextFileDialogOptions & { defaultPath: string; content: string }): Promise<string | null> {
    this.requireDesktop('Saving files');
    const path = await this.host.saveDialog({ title: options.title, defaultPath: options.defaultPath, filters: options.filters });
    if (typeof path !== 'string') return null;
    await this.host.invoke('write_workflow_file', { path, content: options.content });
    return path;
  }

  async selectFolderDialog(title: string): Promise<string | null> {
    this.requireDesktop('Selecting folders');
    const path = await this.host.openDialog({ title, multiple: false, directory: true });
    return typeof path === 'string' ? path : null;
  }

  /** Throws "<action> is only available in the desktop app." outside the desktop host. */
  requireDesktop(action: string): void {
    if (!this.isDesktop) throw new Error(`${action} is only available in the desktop app.`);
  }
}
