/** The application's keyboard shortcuts as one table: no Angular, no DOM. */

export type ShortcutAction =
  | 'stop'
  | 'runOrResume'
  | 'pauseOrResume'
  | 'step'
  | 'save'
  | 'newWorkflow'
  | 'togglePalette'
  | 'undo'
  | 'redo'
  | 'cut'
  | 'copy'
  | 'paste'
  | 'selectAll'
  | 'deselect'
  | 'zoomIn'
  | 'zoomOut'
  | 'zoomReset'
  | 'zoomFit'
  | 'arrange'
  | 'toggleLeft'
  | 'toggleRight'
  | 'expandPanel'
  | 'toggleConsole'
  | 'openSettings'
  | 'toggleGrid'
  | 'toggleGridSnap';

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyContext {
  /** The key comes from a text field or the page has a non-empty text selection. */
  typing: boolean;
  /** An element with the role "dialog" is on the page. */
  dialogOpen: boolean;
}

/** The action of a key press, or null when the toolbar leaves it alone. Control and Command are equal. */
export function shortcutFor(press: KeyPress, context: KeyContext): ShortcutAction | null {
  const key = press.key.toLowerCase();
  const ctrl = press.ctrlKey || press.metaKey;
  const shift = press.shiftKey;
  const guarded = !context.typing;

  if (!ctrl) {
    if (key === 'f5') return shift ? 'stop' : 'runOrResume';
    if (key === 'f6' && !shift) return 'pauseOrResume';
    if (key === 'f10' && !shift) return 'step';
    if (key === 'escape' && !press.altKey) return guarded && !context.dialogOpen ? 'deselect' : null;
    if (press.altKey && (key === 'g' || press.code === 'KeyG')) return 'toggleGridSnap';
    return null;
  }

  if (key === '`' || key === '~' || press.code === 'Backquote') return 'toggleConsole';
  if (shift) {
    switch (key) {
      case 'z':
        return guarded ? 'redo' : null;
      case 'f':
        return 'zoomFit';
      case 'l':
        return 'arrange';
      case 'b':
        return 'toggleRight';
      case 'e':
        return 'expandPanel';
      default:
        return null;
    }
  }
  switch (key) {
    case 's':
      return 'save';
    case 'n':
      return 'newWorkflow';
    case 'p':
      return 'togglePalette';
    case 'z':
      return guarded ? 'undo' : null;
    case 'y':
      return guarded ? 'redo' : null;
    case 'x':
      return guarded ? 'cut' : null;
    case 'c':
      return guarded ? 'copy' : null;
    case 'v':
      return guarded ? 'paste' : null;
    case 'a':
      return guarded ? 'selectAll' : null;
    case '=':
      return 'zoomIn';
    case '-':
      return 'zoomOut';
    case '0':
      return 'zoomReset';
    case 'b':
      return 'toggleLeft';
    case ',':
      return 'openSettings';
    case 'g':
      return 'toggleGrid';
    default:
      return null;
  }
}

/** Whether the handled key keeps its browser default (only Escape does). */
export function keepsDefault(action: ShortcutAction): boolean {
  return action === 'deselect';
}

/** How a shortcut text is shown: on a Mac "Ctrl+" becomes the command-key icon before the rest. */
export function shortcutDisplay(text: string, isMac: boolean): { commandIcon: boolean; text: string } {
  if (isMac && text.startsWith('Ctrl+')) return { commandIcon: true, text: text.slice('Ctrl+'.length) };
  return { commandIcon: false, text };
}

/** True on Apple platforms: the platform string (else the user agent) names a Mac or an iOS device. */
export function detectMac(platform: string, userAgent: string): boolean {
  return /mac|iphone|ipad|ipod/i.test(platform || userAgent);
}
