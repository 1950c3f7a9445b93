/**
 * The library export's file layout: one workflow file per saved spec plus the manifest "deployments.json",
 * or, in a browser, one bundle file. Pure: the service does the writing.
 */
import { workflowFileText } from './workflow-file';
import type { WorkflowSpec } from './workflow.model';

/** Name of the manifest written beside the workflow files. */
export const LIBRARY_MANIFEST_FILE = 'deployments.json';

/** What the export leaves out, as written into the manifest. */
export const LIBRARY_NOT_INCLUDED = [
  'Provider API keys and connection secrets - they never leave the OS keychain or the deployment vault.',
  'The prompt library, the skill library and installed connectors.',
  'Run history and usage records.',
] as const;

/** Longest name part of an export file name. */
export const LIBRARY_FILE_NAME_LIMIT = 48;

/** One deployment as the cloud client lists it. */
export interface DeploymentListing {
  workflowId: string;
  workflowName?: string;
  deployedAt?: string;
  cronArmed?: boolean;
  portalSlug?: string | null;
}

export interface LibraryManifestDeployment {
  workflowId: string;
  name: string;
  deployedAt: string;
  cronArmed: boolean;
  portalSlug: string | null;
}

export interface LibraryManifestWorkflow {
  workflowId: string;
  name: string;
  file: string;
  savedAt: string;
}

/** The content of "deployments.json". */
export interface LibraryManifest {
  exportedAt: string;
  target: string | null;
  notIncluded: string[];
  deployments: LibraryManifestDeployment[];
  workflows: LibraryManifestWorkflow[];
}

/**
 * The file name of a spec in the export folder: the name reduced to letters, digits, spaces, "_" and "-",
 * white space runs as "-", at most 48 characters ("workflow" when nothing is left), then "-", the id and
 * ".zelkor.json". The id is reduced the same way, so an id from outside (a restore, a given spec) can never
 * name a path outside the folder.
 */
export function libraryFileName(spec: Pick<WorkflowSpec, 'name' | 'id'>): string {
  const name =
    String(spec.name ?? '')
      .trim()
      .replace(/[^A-Za-z0-9 _-]+/g, '')
      .replace(/\s+/g, '-')
      .slice(0, LIBRARY_FILE_NAME_LIMIT) || 'workflow';
  const id = String(spec.id ?? '').replace(/[^A-Za-z0-9_-]+/g, '_') || 'workflow';
  return `${name}-${id}.zelkor.json`;
}

/** Changes exactly when a spec is added, removed or saved again. */
export function libraryRewriteKey(library: readonly Pick<WorkflowSpec, 'id' | 'savedAt'>[]): string {
  return library.map((s) => `${s.id}@${s.savedAt}`).join('|');
}

/** The folder without its trailing separator, and the separator its text uses ("\" when it has one). */
export function exportFolder(folder: string): { folder: string; separator: string } {
  const separator = folder.includes('\\') ? '\\' : '/';
  let trimmed = folder;
  while (trimmed.length > 1 && trimmed.endsWith(separator)) trimmed = trimmed.slice(0, -1);
  return { folder: trimmed, separator };
}

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

export function buildLibraryManifest(
  library: readonly WorkflowSpec[],
  deployments: readonly DeploymentListing[],
  target: string | null,
  exportedAt: string,
): LibraryManifest {
  return {
    exportedAt,
    target,
    notIncluded: [...LIBRARY_NOT_INCLUDED],
    deployments: deployments
      .filter((d) => d && typeof d.workflowId === 'string')
      .map((d) => ({
        workflowId: d.workflowId,
        name: text(d.workflowName),
        deployedAt: text(d.deployedAt),
        cronArmed: d.cronArmed === true,
        portalSlug: typeof d.portalSlug === 'string' ? d.portalSlug : null,
      })),
    workflows: library.map((s) => ({ workflowId: s.id, name: s.name, file: libraryFileName(s), savedAt: s.savedAt })),
  };
}

/** The files of a folder export, in write order: every spec, then the manifest. */
export function libraryExportFiles(
  library: readonly WorkflowSpec[],
  manifest: LibraryManifest,
  folder: string,
): { path: string; content: string }[] {
  const { folder: base, separator } = exportFolder(folder);
  const files = library.map((spec) => ({ path: `${base}${separator}${libraryFileName(spec)}`, content: workflowFileText(spec) }));
  files.push({ path: `${base}${separator}${LIBRARY_MANIFEST_FILE}`, content: JSON.stringify(manifest, null, 2) });
  return files;
}

/** The browser's single download: its name and content. */
export function libraryBundle(library: readonly WorkflowSpec[], manifest: LibraryManifest): { name: string; content: string } {
  return {
    name: `zelkor-library-${manifest.exportedAt.slice(0, 10)}.json`,
    content: JSON.stringify({ ...manifest, specs: library }, null, 2),
  };
}

/** "<n> file to <destination>" or "<n> files to <destination>". */
export function exportedSummary(files: number, destination: string): string {
  return `${files} ${files === 1 ? 'file' : 'files'} to ${destination}`;
}
