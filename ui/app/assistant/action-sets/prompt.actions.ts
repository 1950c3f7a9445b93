import { Injectable, Injector, inject } from '@angular/core';
import { PromptLibraryService } from '../../properties';
import type { WorkflowNode } from '../../workflow';
import { AiEditSession } from '../ai-edit-session.service';
import { GraphActionsService } from '../graph-actions.service';
import { carriesPrompt } from '../graph-actions.logic';
import { failure, success, type ActionArgs, type StudioAction } from '../studio-actions.logic';
import { findNodeByIdOrName, givenText, givenTexts, quoted, stringParam } from './action-args.logic';

/** A node's prompt and the prompt library: reading, rewriting, saving and applying prompts. */
@Injectable({ providedIn: 'root' })
export class PromptActionSet {
  private readonly injector = inject(Injector);
  private readonly router = inject(GraphActionsService);
  private readonly session = inject(AiEditSession);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get library() {
    return this.injector.get(PromptLibraryService);
  }

  private nodes(): WorkflowNode[] {
    const state = this.router.getWorkflowState();
    return state.ok ? state.value.nodes : [];
  }

  /** The node the arguments name, when it carries a prompt. */
  private promptNode(args: ActionArgs): { ok: true; node: WorkflowNode } | { ok: false; message: string } {
    const found = findNodeByIdOrName(this.nodes(), givenText(args, 'nodeId'), givenText(args, 'nodeName'));
    if (!found.ok) return found;
    if (!carriesPrompt(found.node)) return { ok: false, message: `Nodes of kind '${found.node.kind}' do not carry a prompt.` };
    return found;
  }

  private setPrompt(node: WorkflowNode, prompt: string, fallback: string): string | null {
    const updated = this.router.updateNode(node.id, { data: { ...node.data, prompt } });
    return updated.ok ? null : updated.error || fallback;
  }

  actions(): StudioAction[] {
    const target = (a: ActionArgs) => givenText(a, 'nodeName') ?? givenText(a, 'nodeId') ?? 'a node';
    const nodeParams = {
      nodeId: stringParam('Id of the node.'),
      nodeName: stringParam('Name of the node, when the id is not known; it must be unique on the canvas.'),
    };
    return [
      {
        id: 'prompt_read',
        label: 'Read a node prompt',
        description: "Returns a node's whole prompt (node by id, or by a unique name).",
        surface: 'prompts',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: nodeParams,
        activity: (a) => `Reading the prompt of ${target(a)}`,
        run: (a) => {
          const found = this.promptNode(a);
          if (!found.ok) return failure(found.message);
          const { node } = found;
          return success({ nodeId: node.id, name: node.name, kind: node.kind, prompt: node.data['prompt'] });
        },
      },
      {
        id: 'prompt_write',
        label: 'Write a node prompt',
        description: "Replaces a node's prompt.",
        surface: 'prompts',
        access: 'write',
        risk: 'silent',
        minLevel: 'editor',
        graphEdit: true,
        params: { ...nodeParams, prompt: stringParam('The whole new Markdown prompt.', true) },
        activity: (a) => `Rewriting the prompt of ${target(a)}`,
        run: (a) => {
          const prompt = givenText(a, 'prompt');
          if (prompt === undefined) return failure('Missing the replacement prompt body.');
          const found = this.promptNode(a);
          if (!found.ok) return failure(found.message);
          const refused = this.setPrompt(found.node, prompt, 'Failed to write the prompt.');
          if (refused) return failure(refused);
          this.session.record(`Rewrote the prompt of ${found.node.name}`);
          return success({ nodeId: found.node.id, name: found.node.name, characters: prompt.length }, { revertable: true });
        },
      },
      {
        id: 'prompt_library_list',
        label: 'List library prompts',
        description: 'Lists prompt library entries, optionally filtered by a text in their name, description or tags.',
        surface: 'prompts',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: { query: stringParam('Text to look for.') },
        activity: () => 'Listing library prompts',
        run: (a) => {
          const query = (givenText(a, 'query') ?? '').toLowerCase();
          const prompts = this.library
            .all()
            .filter((p) => [p.name, p.description ?? '', ...(p.tags ?? [])].join(' ').toLowerCase().includes(query))
            .map((p) => ({
              id: p.id,
              name: p.name,
              description: p.description ?? '',
              tags: p.tags ?? [],
              builtIn: p.builtIn ?? false,
              characters: p.content.length,
            }));
          return success({ prompts });
        },
      },
      {
        id: 'prompt_library_read',
        label: 'Read a library prompt',
        description: 'Returns one library prompt in full.',
        surface: 'prompts',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: { promptId: stringParam('Id of the library prompt.', true) },
        activity: () => 'Reading a library prompt',
        run: (a) => {
          const id = givenText(a, 'promptId');
          if (id === undefined) return failure('Missing the prompt id.');
          const p = this.library.byId().get(id);
          if (!p) return failure(`Prompt '${id}' is not in the library.`);
          return success({
            id: p.id,
            name: p.name,
            description: p.description ?? '',
            tags: p.tags ?? [],
            builtIn: p.builtIn ?? false,
            content: p.content,
          });
        },
      },
      {
        id: 'prompt_library_save',
        label: 'Save a prompt to the library',
        description: "Saves given text, or a node's prompt, to the prompt library.",
        surface: 'prompts',
        access: 'write',
        risk: 'silent',
        minLevel: 'builder',
        params: {
          name: stringParam('Name of the library entry.', true),
          content: stringParam('The prompt text to save.'),
          nodeId: stringParam('Id of a node whose current prompt is saved instead.'),
          description: stringParam('One line on what the prompt is for.'),
          tags: { type: 'string[]', description: 'Tags for finding it again.' },
        },
        activity: (a) => `Saving prompt ${quoted(givenText(a, 'name') ?? 'the prompt')} to the library`,
        run: async (a) => {
          const name = givenText(a, 'name');
          if (name === undefined) return failure('Missing the library entry name.');
          let content = givenText(a, 'content');
          if (content === undefined) {
            const nodeId = givenText(a, 'nodeId');
            if (nodeId === undefined) return failure('Pass either content or a nodeId to capture.');
            const node = this.nodes().find((n) => n.id === nodeId);
            if (!node) return failure(`Node '${nodeId}' is not on the canvas.`);
            if (!carriesPrompt(node)) return failure(`Nodes of kind '${node.kind}' do not carry a prompt.`);
            content = node.data['prompt'] as string;
          }
          const description = givenText(a, 'description');
          const tags = givenTexts(a, 'tags');
          const saved = await this.library.createPrompt({
            name,
            content,
            ...(description ? { description } : {}),
            ...(tags ? { tags } : {}),
          });
          return success({ promptId: saved.id, name: saved.name }, { revertable: false });
        },
      },
      {
        id: 'prompt_library_apply',
        label: 'Apply a library prompt',
        description: "Copies a library prompt into a node's prompt.",
        surface: 'prompts',
        access: 'write',
        risk: 'silent',
        minLevel: 'editor',
        graphEdit: true,
        params: { promptId: stringParam('Id of the library prompt.', true), ...nodeParams },
        activity: () => 'Applying a library prompt',
        run: async (a) => {
          const id = givenText(a, 'promptId');
          if (id === undefined) return failure('Missing the prompt id.');
          const p = this.library.byId().get(id);
          if (!p) return failure(`Prompt '${id}' is not in the library.`);
          const found = this.promptNode(a);
          if (!found.ok) return failure(found.message);
          const refused = this.setPrompt(found.node, p.content, 'Failed to apply the prompt.');
          if (refused) return failure(refused);
          this.session.record(`Applied prompt ${quoted(p.name)} to ${found.node.name}`);
          await this.library.markUsed(p.id).catch(() => undefined);
          return success({ nodeId: found.node.id, promptId: p.id }, { revertable: true });
        },
      },
    ];
  }
}
