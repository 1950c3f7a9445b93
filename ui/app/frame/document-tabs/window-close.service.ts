import { DestroyRef, Injectable, inject } from '@angular/core';
import { DesktopBridgeService } from '../../shell';
import { DocumentCloser } from './open-documents';

/**
 * Closing the window loses nothing unsaved: the desktop host asks the page before its window closes, and a
 * browser tab shows the browser's own leave-page prompt.
 */
@Injectable({ providedIn: 'root' })
export class WindowCloseGuard {
  private readonly bridge = inject(DesktopBridgeService);
  private readonly closer = inject(DocumentCloser);
  private readonly destroyRef = inject(DestroyRef);
  private installed = false;

  /** The root installs it once, at start-up. */
  install(): void {
    if (this.installed) return;
    this.installed = true;
    if (this.bridge.isDesktop) {
      const guarding = this.bridge.guardWindowClose(() => this.closer.closeWindow());
      this.destroyRef.onDestroy(
        () =>
          void guarding.then(
            (unguard) => unguard(),
            () => undefined,
          ),
      );
      return;
    }
    if (typeof window === 'undefined') return;
    // A browser lets a page ask only with its own wording, and only whether to leave.
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (this.closer.hasUnsaved()) event.preventDefault();
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    this.destroyRef.onDestroy(() => window.removeEventListener('beforeunload', onBeforeUnload));
  }
}
