import { Component, inject } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { SettingsDialogService } from '../../frame';
import { ModelTransportService, type LocalModelList, type ModelTestResult } from '../../models';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { SETTINGS_WORKSPACE } from '../settings-workspace';
import { SettingsService } from '../settings.service';
import { DefaultModelState } from './default-model.state';

/** A transport that records what the section asks and answers from the case's table. */
class FakeTransport {
  readonly calls: string[] = [];
  live: () => Promise<string[]> = async () => ['live-1'];
  profiles: () => Promise<string[]> = async () => [];
  bedrock: () => Promise<string[]> = async () => [];
  ollama: () => Promise<LocalModelList> = async () => ({ running: true, models: ['phi4'] });
  test: () => Promise<ModelTestResult> = async () => ({ ok: true, ms: 420, reply: 'OK' });
  listModels(provider: string) {
    this.calls.push(`list ${provider}`);
    return this.live();
  }
  listBedrockInferenceProfiles(region: string) {
    this.calls.push(`profiles ${region}`);
    return this.profiles();
  }
  listBedrockModels(region: string) {
    this.calls.push(`models ${region}`);
    return this.bedrock();
  }
  listOllamaModels(base: string) {
    this.calls.push(`ollama ${base}`);
    return this.ollama();
  }
  listLmstudioModels(base: string) {
    this.calls.push(`lmstudio ${base}`);
    return Promise.resolve({ running: false, models: [] });
  }
  testModel(choice: { provider: string; model: string }) {
    this.calls.push(`test ${choice.provider} ${choice.model}`);
    return this.test();
  }
}

@Component({ template: '', providers: [DefaultModelState] })
class Host {
  readonly state = inject(DefaultModelState);
}

const workspace = {
  canvas: {},
  signedIn: () => false,
  cloudIcon: Host,
  integrations: { presets: [], tooltips: {}, oauthIcon: '', localIcon: '' },
};

function start(transport = new FakeTransport()) {
  TestBed.configureTestingModule({
    providers: [
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: ModelTransportService, useValue: transport },
      { provide: SETTINGS_WORKSPACE, useValue: workspace },
    ],
  });
  const fixture = TestBed.createComponent(Host);
  const settled = async () => {
    for (let i = 0; i < 3; i++) {
      fixture.detectChanges();
      await fixture.whenStable();
    }
  };
  return {
    state: fixture.componentInstance.state,
    settings: TestBed.inject(SettingsService),
    dialog: TestBed.inject(SettingsDialogService),
    transport,
    settled,
  };
}

afterEach(() => TestBed.resetTestingModule());

describe('the default-model section', () => {
  it('asks the daemon once while the app runs, only while the window shows the local provider', async () => {
    const { state, dialog, transport, settled } = start();
    await settled();
    expect(transport.calls).toEqual([]);
    dialog.open('models');
    await settled();
    expect(state.suggestions()).toEqual(['phi4']);
    dialog.close();
    await settled();
    dialog.open('models');
    await settled();
    expect(transport.calls).toEqual(['ollama http://127.0.0.1:11434']);
  });

  it('a stopped daemon shows the not-running note with the static suggestions', async () => {
    const transport = new FakeTransport();
    transport.ollama = async () => ({ running: false, models: [] });
    const { state, dialog, settled } = start(transport);
    dialog.open('models');
    await settled();
    expect([state.ollamaEmpty(), state.ollamaRunning(), state.suggestions()]).toEqual([
      true,
      false,
      ['llama3.2', 'qwen3', 'mistral-small'],
    ]);
  });

  it('a failed live list becomes a text field and is retried at the next opening, not in a loop', async () => {
    const transport = new FakeTransport();
    transport.live = async () => {
      throw new Error('No OpenAI API key configured.');
    };
    const { state, settings, dialog, settled } = start(transport);
    settings.setDefaultProvider('openai');
    dialog.open('models');
    await settled();
    expect([state.modelFetchError(), state.showModelDropdown()]).toEqual(['No OpenAI API key configured.', false]);
    expect(transport.calls).toEqual(['list openai']);
    dialog.close();
    dialog.open();
    await settled();
    expect(transport.calls).toEqual(['list openai', 'list openai']);
  });

  it('an empty Bedrock answer counts as failed and a region change fetches again', async () => {
    const { state, settings, dialog, transport, settled } = start();
    settings.setDefaultProvider('bedrock');
    dialog.open('models');
    await settled();
    expect(state.bedrockFetchError()).toBe('No Bedrock models were found in this region.');
    expect(state.showModelDropdown()).toBe(false);
    transport.bedrock = async () => ['amazon.nova-pro-v1:0'];
    settings.setBedrockRegion('eu-west-1');
    await settled();
    expect(transport.calls).toEqual(['profiles us-east-1', 'models us-east-1', 'profiles eu-west-1', 'models eu-west-1']);
    expect([state.bedrockFetchError(), state.suggestions()]).toEqual([null, ['amazon.nova-pro-v1:0']]);
  });

  it('the test reports its text in the result, and a changed model clears it', async () => {
    const transport = new FakeTransport();
    const { state, settings, settled } = start(transport);
    await settled();
    await state.testDefaultModel();
    expect(state.modelTestResult()).toEqual({ ok: true, text: 'Model answered in 420 ms ("OK").' });
    transport.test = async () => ({ ok: false, message: 'Ollama is not reachable at http://10.0.0.9:11434.' });
    await state.testDefaultModel();
    expect(state.modelTestResult()).toEqual({ ok: false, text: 'Ollama is not reachable at http://10.0.0.9:11434.' });
    settings.defaultModel.set('qwen3');
    await settled();
    expect(state.modelTestResult()).toBeNull();
    expect(transport.calls).toEqual(['test ollama llama3.2', 'test ollama llama3.2']);
  });

  it('a provider without a key cannot be tested, and Add API key asks for its key field', async () => {
    const { state, settings, dialog, transport, settled } = start();
    settings.setDefaultProvider('openai');
    await settled();
    await state.testDefaultModel();
    expect([state.canTestModel(), state.modelDisplayValue(), state.missingKeyWarning()]).toEqual([false, '', 'OpenAI']);
    state.openApiKeys();
    expect([dialog.activePageId(), dialog.anchorId()]).toEqual(['api-keys', 'api-key-openai']);
    expect(transport.calls.filter((c) => c.startsWith('test'))).toEqual([]);
  });
});
