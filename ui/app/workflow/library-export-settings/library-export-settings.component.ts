import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { SettingsService } from '../../settings';
import { LibraryExportService } from '../library-export.service';
import { WorkflowService } from '../workflow.service';

const plural = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;

/** "Library export" on the Cloud page: export now, and in the desktop app the folder kept up to date. */
@Component({
  selector: 'app-library-export-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './library-export-settings.component.html',
  styleUrls: ['../../frame/section-controls.css', './library-export-settings.component.css'],
})
export class LibraryExportSettings {
  readonly libraryExport = inject(LibraryExportService);
  readonly settings = inject(SettingsService);
  private readonly workflow = inject(WorkflowService);

  readonly isDesktop = this.libraryExport.isDesktop;
  readonly count = computed(() => this.workflow.library().length);
  readonly empty = computed(() => this.count() === 0);
  readonly lastDestination = signal<string | null>(null);
  /** Open by default while the library is empty, until the user toggles it. */
  private readonly toggled = signal<boolean | null>(null);
  readonly open = computed(() => this.toggled() ?? this.empty());
  readonly workflowsText = computed(() => plural(this.count(), 'workflow', 'workflows'));

  readonly summary = computed(() => {
    if (this.empty()) return 'Nothing to export';
    if (!this.isDesktop) return this.workflowsText();
    if (this.settings.libraryExportFolder() === '') return `${this.workflowsText()} · no folder chosen`;
    return this.settings.libraryExportOnSave() ? `${this.workflowsText()} · kept up to date` : this.workflowsText();
  });

  toggle(): void {
    this.toggled.set(!this.open());
  }

  async exportNow(): Promise<void> {
    const result = await this.libraryExport.exportNow();
    if (result.ok) this.lastDestination.set(result.destination);
  }

  pickFolder(): void {
    void this.libraryExport.pickFolder();
  }

  clearFolder(): void {
    this.settings.setLibraryExportFolder('');
  }

  onKeepUpToDate(event: Event): void {
    this.settings.libraryExportOnSave.set((event.target as HTMLInputElement | null)?.checked === true);
  }
}
