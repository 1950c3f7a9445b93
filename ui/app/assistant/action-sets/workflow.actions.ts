import { Injectable, Injector, inject } from '@angular/core';
import { CLOUD_DEPLOYMENTS, WorkflowService, WorkflowVersionService, type WorkflowGraph } from '../../workflow';
import { failure, success, type ActionArgs, type StudioAction } from '../studio-actions.logic';
import { WorkflowCloudActions } from './deploy.actions';
import { clampCount, givenBoolean, givenNumber, givenText, quoted, stringParam } from './action-args.logic';

const READ = { access: 'read', risk: 'silent', minLevel: 'operator' } as const;

/** Nodes as the model reads another workflow: names and ports, and a prompt or only its length. */
function graphListing(graph: WorkflowGraph, includePrompts: boolean) {
  return {
    nodes: graph.nodes.map((n) => {
      const prompt = n.data['prompt'];
      return {
        id: n.id,
        kind: n.kind,
        name: n.name,
        ports: n.ports.map((p) => ({ name: p.name, role: p.role })),
        ...(typeof prompt === 'string' ? (includePrompts ? { prompt } : { promptChars: prompt.length }) : {}),
      };
    }),
    connections: graph.connections.map((c) => ({ id: c.id, kind: c.kind, outputId: c.outputId, inputId: c.inputId })),
  };
}

/** The saved library, the open documents and the active workflow's version history. */
@Injectable({ providedIn: 'root' })
export class WorkflowActionSet {
  private readonly injector = inject(Injector);
  private readonly workflow = inject(WorkflowService);
  private readonly cloudActions = inject(WorkflowCloudActions);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get versions() {
    return this.injector.get(WorkflowVersionService);
  }
  private get cloud() {
    return this.injector.get(CLOUD_DEPLOYMENTS);
  }

  /** A saved workflow's name for labels: the library entry's, else the id, else "the workflow". */
  private nameOf(id: string | undefined): string {
    return (id && this.workflow.library().find((s) => s.id === id)?.name) || id || 'the workflow';
  }

  private savedVersionTime(versionId: string | undefined): string {
    const version = this.versions.versions().find((v) => v.id === versionId);
    return version ? new Date(version.savedAt).toLocaleString() : (versionId ?? 'the chosen version');
  }

  actions(): StudioAction[] {
    return [
      {
        id: 'workflow_list',
        label: 'List saved workflows',
        description: 'Lists the saved workflow library.',
        surface: 'workflows',
        ...READ,
        activity: () => 'Listing saved workflows',
        run: () => {
          const active = this.workflow.activeDoc()?.workflowId ?? null;
          const workflows = this.workflow.library().map((s) => ({
            id: s.id,
            name: s.name,
            description: s.description ?? '',
            nodes: s.graph.nodes.length,
            savedAt: s.savedAt,
            active: s.id === active,
          }));
          return success({ workflows });
        },
      },
      {
        id: 'workflow_read_active',
        label: 'Read the active workflow',
        description: "Returns the active document's summary.",
        surface: 'workflows',
        ...READ,
        activity: () => 'Reading the active workflow',
        run: () => {
          const doc = this.workflow.activeDoc();
          if (!doc) return failure('No workflow document is open.');
          return success({
            workflowId: doc.workflowId,
            name: doc.name,
            description: doc.description,
            dirty: doc.dirty,
            readOnly: doc.readOnly ?? false,
            settings: doc.settings,
            nodes: doc.graph.nodes.length,
            connections: doc.graph.connections.length,
          });
        },
      },
      {
        id: 'workflow_read',
        label: 'Read a workflow',
        description: 'Returns another open or saved workflow in full.',
        surface: 'workflows',
        ...READ,
        params: {
          workflowId: stringParam('Id of the workflow.'),
          name: stringParam('Name of an open workflow.'),
          includePrompts: { type: 'boolean', description: 'Include the prompts themselves, not only their lengths.' },
        },
        activity: (a) => `Reading ${quoted(givenText(a, 'name') ?? this.nameOf(givenText(a, 'workflowId')))}`,
        run: (a) => {
          const id = givenText(a, 'workflowId');
          const name = givenText(a, 'name');
          const includePrompts = givenBoolean(a, 'includePrompts') === true;
          const docs = this.workflow.documents();
          let found: { workflowId: string | null; name: string; open: boolean; graph: WorkflowGraph } | undefined;
          if (id === undefined && name === undefined) {
            const doc = this.workflow.activeDoc();
            if (!doc) return failure('No workflow document is open.');
            found = { ...doc, open: true };
          } else {
            const doc =
              (id !== undefined ? docs.find((d) => d.workflowId === id) : undefined) ??
              (name !== undefined ? docs.find((d) => d.name.toLowerCase() === name.toLowerCase()) : undefined);
            const saved = doc ? undefined : id !== undefined ? this.workflow.library().find((s) => s.id === id) : undefined;
            if (doc) found = { ...doc, open: true };
            else if (saved) found = { workflowId: saved.id, name: saved.name, open: false, graph: saved.graph };
          }
          if (!found) {
            return failure(
              id !== undefined
                ? `No open tab or saved workflow matches id '${id}'.`
                : `No open tab or saved workflow matches the name ${quoted(name!)}.`,
            );
          }
          return success({
            workflowId: found.workflowId,
            name: found.name,
            open: found.open,
            ...graphListing(found.graph, includePrompts),
          });
        },
      },
      {
        id: 'workflow_open',
        label: 'Open a workflow',
        description: 'Opens a saved workflow in a tab.',
        surface: 'workflows',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        params: { workflowId: stringParam('Id of the saved workflow.', true) },
        activity: (a) => `Opening ${quoted(this.nameOf(givenText(a, 'workflowId')))}`,
        run: (a) => {
          const id = givenText(a, 'workflowId');
          if (id === undefined) return failure('Missing the workflow id.');
          const saved = this.workflow.library().find((s) => s.id === id);
          if (!saved) return failure(`Workflow '${id}' is not in the library.`);
          this.workflow.openWorkflow(id);
          return success({ workflowId: id, name: saved.name }, { revertable: false });
        },
      },
      {
        id: 'workflow_create',
        label: 'Create a workflow',
        description: 'Opens a new empty workflow tab.',
        surface: 'workflows',
        access: 'write',
        risk: 'silent',
        minLevel: 'builder',
        activity: () => 'Creating a new workflow',
        run: () => {
          this.workflow.newWorkflow();
          return success({ created: true }, { revertable: false });
        },
      },
      {
        id: 'workflow_save',
        label: 'Save the active workflow',
        description: 'Saves the active document into the library.',
        surface: 'workflows',
        access: 'write',
        risk: 'silent',
        minLevel: 'editor',
        activity: () => `Saving ${quoted(this.workflow.activeName())}`,
        run: async () => {
          const doc = this.workflow.activeDoc();
          if (!doc) return failure('No workflow document is open.');
          if (doc.readOnly) return failure('This is a read-only preview; restore it before saving.');
          const saved = await this.workflow.saveActive('manual');
          if (!saved) return failure('The workflow was not saved.');
          return success({ workflowId: saved.id, name: saved.name }, { revertable: false });
        },
      },
      {
        id: 'workflow_delete',
        label: 'Delete a workflow',
        description: 'Deletes a saved workflow with its versions (and its cloud deployment).',
        surface: 'workflows',
        access: 'write',
        risk: 'confirm',
        minLevel: 'builder',
        params: { workflowId: stringParam('Id of the saved workflow.', true) },
        activity: (a) => `Deleting ${quoted(this.nameOf(givenText(a, 'workflowId')))}`,
        confirmSummary: (a) =>
          `Delete ${quoted(this.nameOf(givenText(a, 'workflowId')))} from the library, including its version history? This cannot be undone.`,
        run: async (a) => {
          const id = givenText(a, 'workflowId');
          if (id === undefined) return failure('Missing the workflow id.');
          const saved = this.workflow.library().find((s) => s.id === id);
          if (!saved) return failure(`Workflow '${id}' is not in the library.`);
          // The same tear-down the Workflows panel asks for; a failed one does not keep the library entry.
          if (typeof this.cloud.purgeIfDeployed === 'function') await this.cloud.purgeIfDeployed(id).catch(() => false);
          await this.workflow.removeFromLibrary(id);
          // The library reports a failed removal only in a toast: the entry still being there is the outcome.
          if (this.workflow.library().some((s) => s.id === id)) return failure('The workflow could not be removed from storage.');
          return success({ workflowId: id, name: saved.name }, { revertable: false });
        },
      },
      {
        id: 'version_list',
        label: 'List versions',
        description: 'Lists saved versions of the active workflow.',
        surface: 'versions',
        ...READ,
        params: { limit: { type: 'number', description: 'At most this many, newest first (default 20, at most 50).' } },
        activity: () => 'Listing workflow versions',
        run: async (a) => {
          const id = this.workflow.activeDoc()?.workflowId;
          if (!id) return failure('Save this workflow before it can have version history.');
          await this.versions.load(id);
          const limit = clampCount(givenNumber(a, 'limit'), 20, 1, 50);
          const versions = this.versions
            .versions()
            .slice(0, limit)
            .map((v) => ({
              id: v.id,
              savedAt: v.savedAt,
              trigger: v.trigger,
              deployed: v.deployed ?? false,
              nodes: v.spec.graph.nodes.length,
            }));
          return success({ workflowId: id, versions });
        },
      },
      {
        id: 'version_restore',
        label: 'Restore a version',
        description: 'Restores a saved version (the current state is saved first).',
        surface: 'versions',
        access: 'write',
        risk: 'confirm',
        minLevel: 'builder',
        params: { versionId: stringParam('Id of the version, from version_list.', true) },
        activity: () => 'Restoring a workflow version',
        confirmSummary: (a: ActionArgs) =>
          `Restore ${quoted(this.workflow.activeName())} to the version saved ${this.savedVersionTime(givenText(a, 'versionId'))}? The current state is saved as a version first.`,
        run: async (a) => {
          const versionId = givenText(a, 'versionId');
          if (versionId === undefined) return failure('Missing the version id.');
          const id = this.workflow.activeDoc()?.workflowId;
          if (!id) return failure('Save this workflow before restoring a version.');
          await this.versions.load(id);
          const version = this.versions.versions().find((v) => v.id === versionId);
          if (!version) return failure(`Version '${versionId}' was not found for this workflow.`);
          if (!(await this.workflow.restoreVersion(version))) return failure('The version was not restored.');
          return success({ versionId, savedAt: version.savedAt }, { revertable: false });
        },
      },
      ...this.cloudActions.actions(),
    ];
  }
}
