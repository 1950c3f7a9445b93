import { Component } from '@angular/core';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { graphOf } from '../canvas/testing/fixtures';
import { CommandPaletteService } from '../frame';
import { ModelTransportService, PricingService } from '../models';
import { AssistantChat } from './assistant-chat.component';
import { AssistantChatService } from './assistant-chat.service';
import { AssistantPanel } from './assistant-panel.component';
import { AssistantService } from './assistant.service';
import { ChatSteps } from './chat-steps.component';
import { CommandPalette } from './command-palette.component';
import type { ChatStep } from './chat.logic';
import { MemoryChatStorage } from './testing/memory-chat-storage';
import { ScriptedModel, text, toolCall, type ScriptStep } from './testing/scripted-model';
import { setupAssistantBed, teardownAssistantBed, type AssistantBed } from './testing/assistant-bed';

afterEach(() => {
  vi.useRealTimers();
  teardownAssistantBed();
});

async function viewBed(rounds: ScriptStep[] = []): Promise<AssistantBed & { storage: MemoryChatStorage; model: ScriptedModel }> {
  const model = new ScriptedModel(rounds);
  const storage = new MemoryChatStorage();
  const a = await setupAssistantBed({
    storage,
    providers: [
      { provide: ModelTransportService, useValue: { create: () => model } },
      { provide: PricingService, useValue: { estimator: () => () => null } },
    ],
  });
  return { ...a, storage, model };
}

async function render<T>(fixture: ComponentFixture<T>): Promise<HTMLElement> {
  fixture.detectChanges();
  await fixture.whenStable();
  fixture.detectChanges();
  return fixture.nativeElement as HTMLElement;
}

const texts = (root: HTMLElement, selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent?.trim());

describe('app-chat-steps', () => {
  const step = (id: string, status: ChatStep['status'], startedAt: number, endedAt?: number, extra: Partial<ChatStep> = {}): ChatStep => ({
    id,
    action: 'graph_add_node',
    label: `Step ${id}`,
    status,
    startedAt,
    endedAt,
    ...extra,
  });

  it('sums up a finished list, badges the failures, hides durations below 50 ms and expands a row', async () => {
    await viewBed();
    const fixture = TestBed.createComponent(ChatSteps);
    fixture.componentRef.setInput('steps', [
      step('a', 'done', 0, 30),
      step('b', 'failed', 30, 61_230, { error: 'No such node.', args: '{"nodeId":"x"}' }),
    ]);
    const root = await render(fixture);
    expect(texts(root, '.zelkor-steps__summary span')).toEqual(['Performed 2 steps', '1 failed', '1m 01s']);
    expect(root.querySelector('.zelkor-steps__list')).toBeNull();
    (root.querySelector('.zelkor-steps__summary') as HTMLButtonElement).click();
    await render(fixture);
    expect(texts(root, '.zelkor-step__time')).toEqual(['', '1m 01s']);
    expect(texts(root, '.zelkor-step__status')).toEqual(['Done', 'Failed']);
    (root.querySelectorAll('.zelkor-step__row')[1] as HTMLButtonElement).click();
    await render(fixture);
    expect(root.querySelector('.zelkor-step__error')?.textContent).toBe('No such node.');
    expect(texts(root, '.zelkor-step__heading')).toEqual(['Input']);
  });

  it('while live, the list is open and a running step ticks', async () => {
    await viewBed();
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(10_000);
    const fixture = TestBed.createComponent(ChatSteps);
    fixture.componentRef.setInput('steps', [step('a', 'running', 10_000)]);
    fixture.componentRef.setInput('live', true);
    fixture.detectChanges();
    const root = fixture.nativeElement as HTMLElement;
    expect(root.querySelector('.zelkor-steps__summary')).toBeNull();
    vi.advanceTimersByTime(1_500);
    fixture.detectChanges();
    expect(root.querySelector('.zelkor-step__time')?.textContent?.trim()).toBe('1.5s');
    expect(root.querySelector('.zelkor-step__label--shimmer')).not.toBeNull();
  });
});

describe('app-assistant-panel', () => {
  it('shows the start without threads, the list with them, and deleting a thread does not open it', async () => {
    const a = await viewBed();
    const chat = TestBed.inject(AssistantChatService);
    const fixture = TestBed.createComponent(AssistantPanel);
    let root = await render(fixture);
    expect(root.querySelector('h3')?.textContent).toBe('Build with AI');
    for (const [id, title] of [
      ['chat-1', 'First'],
      ['chat-2', 'Second'],
    ]) {
      a.storage.threads.set(id!, {
        id: id!,
        workflowId: null,
        title,
        turns: [],
        createdAt: 1,
        updatedAt: Date.UTC(2026, 2, 4, 9, 5),
        ownerId: null,
      });
    }
    await chat.refresh();
    root = await render(fixture);
    expect(texts(root, '.zelkor-thread__title')).toEqual(['First', 'Second']);
    expect(texts(root, '.zelkor-thread__meta')[0]).toMatch(/^0 messages · Mar \d, \d\d:\d\d$/);
    (root.querySelector('[aria-label="Delete First"]') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(chat.threads().map((t) => t.id)).toEqual(['chat-2']));
    root = await render(fixture);
    expect(chat.activeThread()).toBeNull();
    expect(texts(root, '.zelkor-thread__title')).toEqual(['Second']);
    (root.querySelector('.zelkor-thread__open') as HTMLButtonElement).click();
    root = await render(fixture);
    expect(root.querySelector('app-assistant-chat')).not.toBeNull();
    expect(root.querySelector('.zelkor-assistant-panel__back')?.textContent?.trim()).toBe('Second');
  });
});

@Component({
  imports: [AssistantChat],
  template: '<div class="pane" style="overflow-y: auto"><app-assistant-chat /></div>',
})
class ChatInPane {}

describe('app-assistant-chat in the side panel', () => {
  it('scrolls the pane to its end when the thread changes, since the sticky composer is always in view', async () => {
    await viewBed();
    // The pane holds more than it shows; the turns themselves do not scroll there.
    const scrolled: number[] = [];
    const geometry = {
      scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight')!,
      clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!,
      scrollTop: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')!,
    };
    const isPane = (el: Element) => el.classList.contains('pane');
    Object.defineProperties(Element.prototype, {
      scrollHeight: {
        configurable: true,
        get: function (this: Element) {
          return isPane(this) ? 1200 : 0;
        },
      },
      clientHeight: {
        configurable: true,
        get: function (this: Element) {
          return isPane(this) ? 400 : 0;
        },
      },
      scrollTop: {
        configurable: true,
        get: () => 0,
        set: function (this: Element, value: number) {
          if (isPane(this)) scrolled.push(value);
        },
      },
    });
    try {
      const chat = TestBed.inject(AssistantChatService);
      const fixture = TestBed.createComponent(ChatInPane);
      await render(fixture);
      chat.newThread();
      await render(fixture);
      await vi.waitFor(() => expect(scrolled.at(-1)).toBe(1200));
    } finally {
      Object.defineProperties(Element.prototype, geometry);
    }
  });
});

describe('app-command-palette', () => {
  async function palette(rounds: ScriptStep[]) {
    const a = await viewBed(rounds);
    a.load(graphOf([]));
    TestBed.inject(CommandPaletteService).open();
    const fixture = TestBed.createComponent(CommandPalette);
    await render(fixture);
    return { ...a, fixture, component: fixture.componentInstance, builder: TestBed.inject(AssistantService) };
  }

  it('a build that fails keeps the palette open with Retry and records no thread', async () => {
    const p = await palette([{ events: [], fail: new Error('ollama request failed (500): upstream') }]);
    p.component.draft.set('Build anything');
    await p.component.submit();
    const root = await render(p.fixture);
    expect(TestBed.inject(CommandPaletteService).visible()).toBe(true);
    expect(root.querySelector('[role="status"]')?.textContent).toContain('ollama request failed (500): upstream');
    expect(texts(root, '.zelkor-palette__link')).toEqual(['Retry']);
    expect(p.storage.threads.size).toBe(0);
  });

  it('a finished build is recorded as a thread and the palette closes itself 2.6 s later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const p = await palette([
      { events: [toolCall('graph_add_node', { type: 'agent-blank', name: 'Solo' })] },
      { events: [text('Added Solo.')] },
    ]);
    const service = TestBed.inject(CommandPaletteService);
    service.setMode('agent');
    p.component.draft.set('Add one agent');
    const submitting = p.component.submit();
    for (let i = 0; i < 200 && p.storage.threads.size === 0; i++) await vi.advanceTimersByTimeAsync(100);
    await submitting;
    const [thread] = [...p.storage.threads.values()];
    expect(thread).toMatchObject({ title: 'Add one agent' });
    expect(p.component.lastThreadId()).toBe(thread!.id);
    expect(p.component.draft()).toBe('');
    // The last step of the wait above may already have run up to 100 ms of the delay.
    await vi.advanceTimersByTimeAsync(2_400);
    expect(service.visible()).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(service.visible()).toBe(false);
  });

  it('Escape during a build cancels it and closes the palette; the partial edit stays for review', async () => {
    const p = await palette([{ events: [toolCall('graph_add_node', { type: 'agent-blank', name: 'Half' })] }, { events: [], hold: true }]);
    const service = TestBed.inject(CommandPaletteService);
    service.setMode('agent');
    p.component.draft.set('Build it');
    const submitting = p.component.submit();
    await vi.waitFor(() => expect(p.model.requests).toHaveLength(2));
    p.component.onEscape();
    await submitting;
    expect(service.visible()).toBe(false);
    expect(p.builder.status()).toBe('idle');
    expect(p.workflow.graph().nodes.map((n) => n.name)).toEqual(['Half']);
    expect(p.session.pendingReview()).not.toBeNull();
    expect(p.storage.threads.size).toBe(0);
  });
});
