import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { graphOf, node, wire } from '../canvas/testing/fixtures';
import { ModelTransportService } from '../models';
import { FieldGenerator } from './field-generator.service';
import { agentPromptRequest, linkedToolNames, readGeneratedText, skillRequest } from './field-generator.logic';
import { ScriptedModel, text, type ScriptStep } from './testing/scripted-model';
import { setupAssistantBed, teardownAssistantBed, type AssistantBed } from './testing/assistant-bed';

afterEach(() => teardownAssistantBed());

describe('what the generator asks', () => {
  const writer = node('agent-blank', 0, 0, 'Writer');
  const search = node('tool-web-search', 0, 0, 'Search');
  const fetch = node('tool-http', 0, 0, 'Fetch');
  const reviewer = node('agent-blank', 0, 0, 'Reviewer');

  it('names the tools linked at either end, skipping hand-offs and unresolvable ends', () => {
    const graph = graphOf(
      [writer, search, fetch, reviewer],
      [
        wire(writer, 'Tools', search, 'Tool'),
        wire(writer, 'Tools', fetch, 'Tool'),
        wire(writer, 'Result', reviewer, 'Task'),
        { id: 'c-dangling', outputId: 'gone-out', inputId: writer.ports.find((p) => p.role === 'tools')!.id + '-out', kind: 'tool-link' },
      ],
    );
    expect(linkedToolNames(graph, writer.id)).toEqual(['Search', 'Fetch']);
    expect(linkedToolNames(graph, search.id)).toEqual(['Writer']);
  });

  it.each([
    [
      'tools and no prompt',
      { ...writer, data: { ...writer.data, prompt: '  ' } },
      ['Search', 'Fetch'],
      'Write the system prompt for the agent named "Writer".\nIt can call these tools: Search, Fetch.\nIt has no prompt yet — write one from its name and position in the workflow.',
    ],
    [
      'a prompt to improve',
      { ...writer, data: { ...writer.data, prompt: '  You write.\n' } },
      [],
      'Write the system prompt for the agent named "Writer".\nImprove on its current prompt (keep the intent, raise the quality):\n\nYou write.',
    ],
  ])('agent prompt: %s', (_name, n, tools, request) => {
    expect(agentPromptRequest(n, tools)).toBe(request);
  });

  it.each([
    [
      { name: '  ', description: '', content: '' },
      'Write the skill named "Untitled skill".\nIt has no body yet - draft one from the name and purpose.',
    ],
    [
      { name: ' Tone ', description: ' Keep replies calm ', content: ' # Tone\nBe calm. ' },
      'Write the skill named "Tone".\nIts purpose: Keep replies calm\nImprove on its current body (keep the intent, raise the quality):\n\n# Tone\nBe calm.',
    ],
  ])('skill %j', (skill, request) => {
    expect(skillRequest(skill)).toBe(request);
  });

  it.each([
    ['  Plain text.  ', 'Plain text.'],
    ['```markdown\n# Role\nYou write.\n```', '# Role\nYou write.'],
    ['```md\nA\n```', 'A'],
    ['```\nB\n```', 'B'],
    ['Text with ``` inside', 'Text with ``` inside'],
    ['   \n ', null],
    ['```\n\n```', null],
  ])('answer %j → %j', (answer, out) => {
    expect(readGeneratedText(answer)).toBe(out);
  });
});

describe('FieldGenerator', () => {
  async function generatorBed(rounds: ScriptStep[]): Promise<AssistantBed & { gen: FieldGenerator; model: ScriptedModel }> {
    const model = new ScriptedModel(rounds);
    const a = await setupAssistantBed({ providers: [{ provide: ModelTransportService, useValue: { create: () => model } }] });
    return { ...a, gen: TestBed.inject(FieldGenerator), model };
  }

  it('writes an agent prompt from the streamed text with the default model', async () => {
    const g = await generatorBed([{ events: [text('```markdown\nYou are the Writer. '), text('Task: {{input}}\n```')] }]);
    const writer = node('agent-blank', 0, 0, 'Writer');
    g.load(graphOf([writer]));
    const pending = g.gen.generateAgentPrompt(writer);
    expect(g.gen.generatingFor()).toBe(writer.id);
    expect(await pending).toBe('You are the Writer. Task: {{input}}');
    expect(g.gen.generatingFor()).toBeNull();
    const request = g.model.requests[0]!;
    expect([request.temperature, request.maxTokens, request.messages.length]).toEqual([0.5, 1024, 1]);
    expect(request.system).toContain('\n\n## The workflow this agent belongs to\n\n');
    expect(request.system).toContain('Writer');
  });

  it('refuses a second generation at once and a node that is no agent', async () => {
    const g = await generatorBed([{ events: [text('body')] }]);
    const writer = node('agent-blank', 0, 0, 'Writer');
    const skill = g.gen.generateSkill({ name: 'S', description: '', content: '' });
    expect(g.gen.generatingFor()).toBe('__skill__');
    expect(await g.gen.generateAgentPrompt(writer)).toBeNull();
    expect(await g.gen.generateSkill({ name: 'T', description: '', content: '' })).toBeNull();
    expect(await skill).toBe('body');
    expect(await g.gen.generateAgentPrompt(node('tool-http'))).toBeNull();
    expect(g.model.requests).toHaveLength(1);
  });

  it('gives null for a blank answer and passes a model failure on, resetting either way', async () => {
    const g = await generatorBed([{ events: [text('   ')] }, { events: [], fail: new Error('No API key for OpenAI.') }]);
    const writer = node('agent-blank', 0, 0, 'Writer');
    expect(await g.gen.generateAgentPrompt(writer)).toBeNull();
    await expect(g.gen.generateAgentPrompt(writer)).rejects.toThrow('No API key for OpenAI.');
    expect(g.gen.generatingFor()).toBeNull();
  });
});
