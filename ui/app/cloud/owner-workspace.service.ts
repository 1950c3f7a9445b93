import { Injectable, InjectionToken, Injector, inject } from '@angular/core';
import { DeployedNotificationsService, NotificationService } from '../settings';
import { DeploymentsService } from './deployments.service';
import { WorkflowBackupService } from './workflow-backup.service';

/** What an owner change does to the open documents and the library; the root binds the workflow service. */
export interface OwnerDocuments {
  documents(): readonly { name: string; dirty: boolean }[];
  closeAllDocuments(): void;
  reloadLibrary(): Promise<void>;
}

export const OWNER_DOCUMENTS = new InjectionToken<OwnerDocuments>('OWNER_DOCUMENTS');

/**
 * The steps every change of the active owner takes around setting it: close the documents of the old owner
 * first, then reset the owner-bound feeds and reload the library and deployments of the new one.
 */
@Injectable({ providedIn: 'root' })
export class OwnerWorkspaceService {
  private readonly injector = inject(Injector);
  private readonly notifications = inject(NotificationService);
  private readonly deployedNotifications = inject(DeployedNotificationsService);
  private readonly deployments = inject(DeploymentsService);
  private readonly backup = inject(WorkflowBackupService);

  // Looked up when used: the workflow service reads the active owner, so holding it here would close a loop.
  private get docs(): OwnerDocuments {
    return this.injector.get(OWNER_DOCUMENTS);
  }

  unsavedNames(): string[] {
    return this.docs
      .documents()
      .filter((doc) => doc.dirty)
      .map((doc) => doc.name);
  }

  closeAll(): void {
    this.docs.closeAllDocuments();
  }

  /** Resets the feeds, then reloads the library, the deployments and the backup list together. */
  async reloadForOwner(): Promise<void> {
    this.notifications.resetForOwner();
    this.deployedNotifications.resetForOwner();
    // Each owns its errors (its toasts or error signals); the switch stands either way.
    await Promise.allSettled([this.docs.reloadLibrary(), this.deployments.resetForOwner(), this.backup.resetForOwner()]);
  }
}
