import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingsService } from '../../settings';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { WorkflowService } from '../workflow.service';
import { LibraryExportSettings } from './library-export-settings.component';

afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

function setUp(desktop: boolean, workflows: number, folder: string, onSave: boolean) {
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: desktop })),
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
    ],
  });
  const workflow = TestBed.inject(WorkflowService);
  vi.spyOn(workflow, 'library').mockReturnValue(Array.from({ length: workflows }, (_, i) => ({ id: `wf-${i}`, name: `W${i}` })) as never);
  const settings = TestBed.inject(SettingsService);
  settings.setLibraryExportFolder(folder);
  settings.libraryExportOnSave.set(onSave);
  const fixture = TestBed.createComponent(LibraryExportSettings);
  fixture.detectChanges();
  return { page: fixture.componentInstance, text: () => (fixture.nativeElement as HTMLElement).textContent ?? '' };
}

describe('Library export section', () => {
  it.each([
    ['an empty library', true, 0, '', false, 'Nothing to export', true],
    ['one workflow in a browser', false, 1, '', false, '1 workflow', false],
    ['two workflows, desktop, no folder', true, 2, '', false, '2 workflows · no folder chosen', false],
    ['a folder and the option on', true, 2, '/backups', true, '2 workflows · kept up to date', false],
    ['a folder and the option off', true, 1, '/backups', false, '1 workflow', false],
  ])('%s', (_name, desktop, workflows, folder, onSave, summary, open) => {
    const { page } = setUp(desktop, workflows, folder, onSave);
    expect(page.summary()).toBe(summary);
    expect(page.open()).toBe(open);
  });

  it('an empty library says so and cannot export; the desktop app offers the folder', () => {
    const { text } = setUp(true, 0, '', false);
    expect(text()).toContain('Your library is empty, so there is nothing to export yet.');
    expect(text()).toContain('No folder chosen');
    expect(text()).toContain('Choose where the export should go.');
  });
});
