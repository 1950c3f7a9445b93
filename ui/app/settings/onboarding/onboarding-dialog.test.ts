import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { createServer, type Server } from 'node:http';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { SettingsDialogService } from '../../frame';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { SettingsService } from '../settings.service';
import { LMSTUDIO_PROBE_URL, OnboardingDialog } from './onboarding-dialog.component';
import { OnboardingService } from './onboarding.service';

/** A host call the test settles itself, to look at the wizard while it waits. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ([resolve, reject] = [res, rej]));
  return { promise, resolve, reject };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

/** Waits, at most two seconds, until the probe of LM Studio has ended. */
async function probed(wizard: OnboardingDialog): Promise<void> {
  for (let i = 0; i < 200 && wizard.step() === 'lmstudio-detect'; i++) await new Promise((r) => setTimeout(r, 10));
}

let lmstudio: Server;
let lmstudioStatus = 200;
let lmstudioOrigin = '';
let closedPort = '';

beforeAll(async () => {
  lmstudio = createServer((request, response) => {
    if (request.url === '/v1/models') response.writeHead(lmstudioStatus, { 'content-type': 'application/json' }).end('{"data":[]}');
    else response.writeHead(404).end();
  });
  await new Promise<void>((done) => lmstudio.listen(0, '127.0.0.1', () => done()));
  const address = lmstudio.address();
  lmstudioOrigin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  // A port that was just free: nothing listens there.
  const probe = createServer();
  await new Promise<void>((done) => probe.listen(0, '127.0.0.1', () => done()));
  const probeAddress = probe.address();
  closedPort = String(typeof probeAddress === 'object' && probeAddress ? probeAddress.port : 0);
  await new Promise<void>((done) => probe.close(() => done()));
});
afterAll(() => new Promise<void>((done) => lmstudio.close(() => done())));
afterEach(() => TestBed.resetTestingModule());

function start(host: FakeHostBridge, options: { storage?: MemoryStorage; probeUrl?: string } = {}) {
  const storage = options.storage ?? new MemoryStorage();
  TestBed.configureTestingModule({
    providers: [
      { provide: LOCAL_STORAGE, useValue: storage },
      provideFakeHostBridge(host),
      { provide: LMSTUDIO_PROBE_URL, useValue: options.probeUrl ?? `${lmstudioOrigin}/v1/models` },
    ],
  });
  const fixture = TestBed.createComponent(OnboardingDialog);
  const wizard = fixture.componentInstance;
  const onboarding = TestBed.inject(OnboardingService);
  const settings = TestBed.inject(SettingsService);
  onboarding.open();
  return { fixture, wizard, onboarding, settings, storage };
}

function text(fixture: ComponentFixture<OnboardingDialog>): string {
  fixture.detectChanges();
  return (fixture.nativeElement as HTMLElement).textContent?.replace(/\s+/g, ' ') ?? '';
}

function button(fixture: ComponentFixture<OnboardingDialog>, label: string): HTMLButtonElement | undefined {
  fixture.detectChanges();
  return [...(fixture.nativeElement as HTMLElement).querySelectorAll('button')].find((b) => b.textContent?.trim() === label);
}

const defaults = (settings: SettingsService) => [settings.defaultProvider(), settings.defaultModel()];

/** Goes from the welcome screen to the Ollama check and waits for its result. */
async function toOllama(wizard: OnboardingDialog): Promise<void> {
  wizard.getStarted();
  wizard.chooseSource('ollama');
  await settle();
}

describe('OnboardingService', () => {
  it.each([
    ['a desktop start before the first run is done opens the wizard', true, null, true],
    ['a desktop start after it stays closed', true, 'true', false],
    ['a plain browser page never opens it by itself', false, null, false],
  ])('%s', (_label, isDesktop, stored, opened) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem('zelkor.layout.firstRunDone', stored);
    TestBed.configureTestingModule({
      providers: [{ provide: LOCAL_STORAGE, useValue: storage }, provideFakeHostBridge(new FakeHostBridge({ isDesktop }))],
    });
    const onboarding = TestBed.inject(OnboardingService);
    onboarding.maybeAutoOpen();
    expect(onboarding.visible()).toBe(opened);
  });

  it('finish closes it, marks the first run done and stores that; open works again afterwards', () => {
    const storage = new MemoryStorage();
    TestBed.configureTestingModule({ providers: [{ provide: LOCAL_STORAGE, useValue: storage }, provideFakeHostBridge()] });
    const onboarding = TestBed.inject(OnboardingService);
    onboarding.open();
    onboarding.finish();
    expect([onboarding.visible(), onboarding.completed(), storage.getItem('zelkor.layout.firstRunDone')]).toEqual([false, true, 'true']);
    onboarding.open();
    expect(onboarding.visible()).toBe(true);
  });
});

describe('the Ollama path', () => {
  it('a daemon without models: the four catalogue rows, none selected, no hint, "Download model" disabled', async () => {
    const host = new FakeHostBridge().handle('ollama_status', { running: true, models: [] }).handle('disk_free', 50_000_000_000);
    const { fixture, wizard } = start(host);
    await toOllama(wizard);
    expect([wizard.step(), wizard.selectedModel(), wizard.models().length]).toEqual(['model-pick', null, 4]);
    expect(text(fixture)).not.toContain('You already have');
    expect(text(fixture)).toContain('50.0 GB free on disk');
    expect(button(fixture, 'Download model')?.disabled).toBe(true);
    expect(host.callsOf('ollama_status')).toEqual([{ baseUrl: 'http://127.0.0.1:11434' }]);
  });

  it('an installed catalogue model is pre-selected and used without a download', async () => {
    const host = new FakeHostBridge().handle('ollama_status', { running: true, models: ['qwen2.5:7b'] }).handle('disk_free', 1);
    const { fixture, wizard, settings } = start(host);
    await toOllama(wizard);
    expect(wizard.selectedModel()?.id).toBe('qwen2.5:7b');
    const page = text(fixture);
    expect(page).toContain('You already have 1 model installed - use one as your default, or download another.');
    const rows = [...(fixture.nativeElement as HTMLElement).querySelectorAll('.zelkor-setup__model')].map((row) => [
      row.querySelector('strong')?.textContent,
      row.querySelector('.zelkor-setup__badge')?.textContent?.trim() ?? null,
      row.querySelector('.zelkor-setup__model-size')?.textContent ?? null,
      row.getAttribute('aria-checked'),
    ]);
    expect(rows).toEqual([
      ['Qwen 2.5 7B', 'Installed', null, 'true'],
      ['Llama 3.2 3B', null, '2 GB', 'false'],
      ['Qwen 2.5 14B', null, '9 GB', 'false'],
      ['Llama 3.2 1B', null, '1.3 GB', 'false'],
    ]);
    button(fixture, 'Use this model')!.click();
    expect([wizard.step(), ...defaults(settings)]).toEqual(['done', 'ollama', 'qwen2.5:7b']);
    expect(host.callsOf('ollama_pull')).toEqual([]);
  });

  it.each([
    ['a daemon that is not running', new FakeHostBridge().handle('ollama_status', { running: false, models: [] })],
    ['a failing status call', new FakeHostBridge().fail('ollama_status', 'boom')],
  ])('%s leads to the install screen without an error', async (_label, host) => {
    const { fixture, wizard } = start(host);
    await toOllama(wizard);
    expect([wizard.step(), wizard.installError()]).toEqual(['ollama-install', null]);
    expect(button(fixture, 'Install Ollama')?.disabled).toBe(false);
  });

  it('in a plain browser page the install screen says the desktop app is needed and installs nothing', async () => {
    const host = new FakeHostBridge({ isDesktop: false });
    const { fixture, wizard } = start(host);
    await toOllama(wizard);
    const install = button(fixture, 'Install Ollama')!;
    expect([wizard.step(), install.disabled, install.title]).toEqual(['ollama-install', true, 'Installing Ollama needs the desktop app.']);
    await wizard.installOllama();
    expect([wizard.installing(), host.calls]).toEqual([false, []]);
  });

  describe('the disk rule at 4,200,000,000 free bytes', () => {
    it.each([
      ['Qwen 2.5 7B (4.7 GB) is refused', 'qwen2.5:7b', true],
      ['Llama 3.2 3B (2 GB) is allowed', 'llama3.2:3b', false],
    ])('%s', async (_label, id, refused) => {
      const host = new FakeHostBridge().handle('ollama_status', { running: true, models: [] }).handle('disk_free', 4_200_000_000);
      const { fixture, wizard } = start(host);
      await toOllama(wizard);
      wizard.selectModel(wizard.models().find((row) => row.id === id)!);
      expect(text(fixture)).toContain('4.2 GB free on disk');
      expect(text(fixture).includes('Not enough free disk space for this model.')).toBe(refused);
      expect(button(fixture, 'Download model')?.disabled).toBe(refused);
      wizard.confirmModel();
      expect(wizard.step()).toBe(refused ? 'model-pick' : 'model-pull');
    });

    it('a failing disk_free hides the hint and lifts the limit', async () => {
      const host = new FakeHostBridge()
        .handle('ollama_status', { running: true, models: [] })
        .fail('disk_free', 'Could not determine free disk space.');
      const { fixture, wizard } = start(host);
      await toOllama(wizard);
      wizard.selectModel(wizard.models()[0]!);
      expect([wizard.diskFreeBytes(), wizard.insufficientDisk(), text(fixture).includes('GB free on disk')]).toEqual([null, false, false]);
    });
  });
});

describe('downloading a model', () => {
  /** The wizard on the model list with Llama 3.2 1B selected; each download waits until the test settles it. */
  async function atPick() {
    const pulls: ReturnType<typeof deferred<null>>[] = [];
    const host = new FakeHostBridge()
      .handle('ollama_status', { running: true, models: [] })
      .handle('disk_free', 100_000_000_000)
      .handle('ollama_cancel_pull', null)
      .handle('ollama_pull', () => {
        const pull = deferred<null>();
        pulls.push(pull);
        return pull.promise;
      });
    const started = start(host);
    await toOllama(started.wizard);
    started.wizard.selectModel(started.wizard.models().find((row) => row.id === 'llama3.2:1b')!);
    const event = (requestId: string | null, kind: string, data?: string) =>
      host.emit('ollama-event', data === undefined ? { requestId, kind } : { requestId, kind, data });
    return { ...started, host, pulls, event };
  }

  it('shows the progress of its own request only, then saves ollama and the model and finishes', async () => {
    const { fixture, wizard, settings, host, pulls, event } = await atPick();
    wizard.confirmModel();
    await settle();
    const id = wizard.pullRequestId!;
    expect(id).toMatch(/^ollama-pull-\d+$/);
    expect(host.callsOf('ollama_pull')).toEqual([{ requestId: id, model: 'llama3.2:1b', baseUrl: 'http://127.0.0.1:11434' }]);
    event(id, 'progress', 'pulling manifest');
    event('ollama-pull-1', 'progress', 'someone else');
    expect(text(fixture)).toContain('Downloading Llama 3.2 1B (1.3 GB). This may take a while');
    expect([wizard.pullProgress(), text(fixture).includes('Cancel download'), text(fixture).includes('Back')]).toEqual([
      'pulling manifest',
      true,
      false,
    ]);
    event(id, 'done');
    expect(wizard.pullProgress()).toBe('Download complete.');
    pulls[0]!.resolve(null);
    await settle();
    expect([wizard.step(), wizard.pulling(), ...defaults(settings), host.listenerCount('ollama-event')]).toEqual([
      'done',
      false,
      'ollama',
      'llama3.2:1b',
      0,
    ]);
  });

  it.each([
    ['the error event and the rejection', 'Pull failed: HTTP 500', 'Pull failed: HTTP 500'],
    ['an error event without text', undefined, 'Unknown error'],
  ])('a failed download shows %s; "Try again" starts a new one', async (_label, eventText, shown) => {
    const { fixture, wizard, host, pulls, event } = await atPick();
    wizard.confirmModel();
    await settle();
    event(wizard.pullRequestId, 'error', eventText);
    pulls[0]!.reject(eventText ?? '');
    await settle();
    expect([wizard.step(), wizard.pulling(), wizard.pullError()]).toEqual(['model-pull', false, shown]);
    expect(button(fixture, 'Back')).toBeDefined();
    button(fixture, 'Try again')!.click();
    await settle();
    expect([host.callsOf('ollama_pull').length, wizard.pulling(), wizard.pullError()]).toEqual([2, true, null]);
  });

  it('a cancelled download ends without effect, and a newer download keeps its own state', async () => {
    const { wizard, settings, host, pulls, event } = await atPick();
    const before = defaults(settings);
    wizard.confirmModel();
    await settle();
    const first = wizard.pullRequestId!;
    wizard.cancelPull();
    expect(host.callsOf('ollama_cancel_pull')).toEqual([{ requestId: first }]);
    expect([wizard.step(), wizard.pulling(), wizard.pullProgress()]).toEqual(['model-pick', false, '']);

    // The host ends the cancelled download as a finished one.
    event(first, 'progress', 'Cancelled.');
    event(first, 'done');
    pulls[0]!.resolve(null);
    await settle();
    expect([wizard.step(), wizard.pullProgress(), ...defaults(settings)]).toEqual(['model-pick', '', ...before]);

    // A second download, then the first one's late failure: the second one's state stays.
    wizard.confirmModel();
    await settle();
    const second = wizard.pullRequestId!;
    expect(second).not.toBe(first);
    event(second, 'progress', 'pulling 3a1b 40%');
    wizard.cancelPull();
    wizard.confirmModel();
    await settle();
    const third = wizard.pullRequestId!;
    event(third, 'progress', 'pulling 3a1b 10%');
    pulls[1]!.reject('Stream error: stopped');
    event(second, 'error', 'Stream error: stopped');
    await settle();
    expect([wizard.step(), wizard.pulling(), wizard.pullProgress(), wizard.pullError()]).toEqual([
      'model-pull',
      true,
      'pulling 3a1b 10%',
      null,
    ]);
    pulls[2]!.resolve(null);
    await settle();
    expect([wizard.step(), ...defaults(settings)]).toEqual(['done', 'ollama', 'llama3.2:1b']);
  });

  it('the row selection is frozen while downloading', async () => {
    const { wizard } = await atPick();
    wizard.confirmModel();
    wizard.selectModel(wizard.models()[0]!);
    expect(wizard.selectedModel()?.id).toBe('llama3.2:1b');
  });
});

describe('installing Ollama', () => {
  it('shows the host progress lines, then the model list once the daemon answers', async () => {
    let running = false;
    const install = deferred<null>();
    const host = new FakeHostBridge()
      .handle('ollama_status', () => ({ running, models: running ? ['llama3.2:1b'] : [] }))
      .handle('disk_free', 10_000_000_000)
      .handle('ollama_install', () => install.promise);
    const { fixture, wizard } = start(host);
    await toOllama(wizard);
    const done = wizard.installOllama();
    await settle();
    const id = (host.callsOf('ollama_install')[0] as { requestId: string }).requestId;
    expect(id).toMatch(/^ollama-install-\d+$/);
    host.emit('ollama-event', { requestId: id, kind: 'progress', data: 'Downloading... 40%' });
    expect(text(fixture)).toContain('Downloading... 40%');
    expect([button(fixture, 'Install Ollama'), button(fixture, 'Skip setup'), button(fixture, 'Back')]).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
    host.emit('ollama-event', { requestId: id, kind: 'done' });
    expect(wizard.installProgress()).toBe('Ollama installed successfully.');
    running = true;
    install.resolve(null);
    await done;
    expect([wizard.step(), wizard.installing(), wizard.selectedModel()?.id, host.listenerCount('ollama-event')]).toEqual([
      'model-pick',
      false,
      'llama3.2:1b',
      0,
    ]);
  });

  it.each([
    ['the error event text', 'The downloaded ollama-linux-amd64.tgz does not match its published SHA-256; nothing was installed.'],
    ['"Unknown error" for an error without text', undefined],
  ])('a failed install shows %s and offers "Install Ollama" again', async (_label, message) => {
    const host = new FakeHostBridge().handle('ollama_status', { running: false, models: [] });
    host.handle('ollama_install', (args) => {
      host.emit(
        'ollama-event',
        message === undefined
          ? { requestId: args['requestId'], kind: 'error' }
          : { requestId: args['requestId'], kind: 'error', data: message },
      );
      throw message ?? '';
    });
    const { fixture, wizard } = start(host);
    await toOllama(wizard);
    await wizard.installOllama();
    expect([wizard.step(), wizard.installing(), wizard.installError()]).toEqual(['ollama-install', false, message ?? 'Unknown error']);
    expect(text(fixture)).toContain(message ?? 'Unknown error');
    expect([button(fixture, 'Install Ollama')?.disabled, !!button(fixture, 'Skip setup')]).toEqual([false, true]);
  });
});

describe('LM Studio', () => {
  it.each([
    ['answering 200 makes it the default provider with no model', () => `${lmstudioOrigin}/v1/models`, 200, 'done'],
    ['answering 404 is not found', () => `${lmstudioOrigin}/v1/models`, 404, 'lmstudio-not-found'],
    ['nothing listening is not found', () => `http://127.0.0.1:${closedPort}/v1/models`, 200, 'lmstudio-not-found'],
  ])('%s', async (_label, url, status, step) => {
    lmstudioStatus = status;
    const { wizard, settings } = start(new FakeHostBridge(), { probeUrl: url() });
    const before = defaults(settings);
    wizard.getStarted();
    wizard.chooseSource('lmstudio');
    await probed(wizard);
    expect(wizard.step()).toBe(step);
    expect(defaults(settings)).toEqual(step === 'done' ? ['lmstudio', ''] : before);
  });

  it('"Try again" on the not-found screen probes again', async () => {
    lmstudioStatus = 503;
    const { fixture, wizard } = start(new FakeHostBridge());
    wizard.getStarted();
    wizard.chooseSource('lmstudio');
    await probed(wizard);
    expect(text(fixture)).toContain('the server must be listening on 127.0.0.1:1234');
    lmstudioStatus = 200;
    button(fixture, 'Try again')!.click();
    expect(wizard.step()).toBe('lmstudio-detect');
    await probed(wizard);
    expect(wizard.step()).toBe('done');
  });
});

describe('leaving and closing', () => {
  it('a check that ends after Back was pressed is dropped', async () => {
    const status = deferred<{ running: boolean; models: string[] }>();
    const host = new FakeHostBridge().handle('ollama_status', () => status.promise).handle('disk_free', 1);
    const { fixture, wizard } = start(host);
    wizard.getStarted();
    wizard.chooseSource('ollama');
    expect(text(fixture)).toContain('Checking for Ollama…');
    button(fixture, 'Back')!.click();
    status.resolve({ running: true, models: ['mistral'] });
    await settle();
    expect([wizard.step(), wizard.ollamaModels(), host.callsOf('disk_free')]).toEqual(['source', [], []]);
  });

  it('a probe that ends after Back was pressed is dropped', async () => {
    lmstudioStatus = 200;
    const { wizard, settings } = start(new FakeHostBridge());
    const before = defaults(settings);
    wizard.getStarted();
    wizard.chooseSource('lmstudio');
    wizard.back();
    await new Promise((r) => setTimeout(r, 200));
    expect([wizard.step(), ...defaults(settings)]).toEqual(['source', ...before]);
  });

  it('Escape is stopped at the document in the capture phase and the wizard stays open', () => {
    const { fixture, onboarding } = start(new FakeHostBridge());
    fixture.detectChanges();
    const heard: string[] = [];
    const toolbar = (event: KeyboardEvent) => heard.push(event.key);
    document.addEventListener('keydown', toolbar);
    try {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
      expect([heard, onboarding.visible()]).toEqual([['a'], true]);
      onboarding.finish();
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      expect(heard).toEqual(['a', 'Escape']);
    } finally {
      document.removeEventListener('keydown', toolbar);
    }
  });

  it('"Skip setup" finishes, but not while downloading; every opening starts at welcome', async () => {
    const host = new FakeHostBridge()
      .handle('ollama_status', { running: true, models: [] })
      .handle('disk_free', 100_000_000_000)
      .handle('ollama_pull', () => new Promise(() => undefined));
    const { fixture, wizard, onboarding, storage } = start(host);
    await toOllama(wizard);
    wizard.selectModel(wizard.models()[0]!);
    wizard.confirmModel();
    wizard.skip();
    expect([onboarding.visible(), wizard.step()]).toEqual([true, 'model-pull']);
    wizard.pulling.set(false);
    wizard.skip();
    expect([onboarding.visible(), wizard.step(), wizard.selectedModel(), storage.getItem('zelkor.layout.firstRunDone')]).toEqual([
      false,
      'welcome',
      null,
      'true',
    ]);
    expect(text(fixture).trim()).toBe('');
    onboarding.open();
    expect(text(fixture)).toContain('Welcome to Zelkor Agent Studio');
  });

  it('"Open API key settings" finishes and opens the settings window on its API keys page', () => {
    const { fixture, wizard, onboarding } = start(new FakeHostBridge());
    wizard.getStarted();
    const choices = () => [...(fixture.nativeElement as HTMLElement).querySelectorAll<HTMLElement>('.zelkor-setup__choice')];
    expect(text(fixture)).toContain("Download LM Studio if you don't have it yet.");
    expect(choices().map((choice) => choice.querySelector('strong')?.textContent)).toEqual([
      'Bring your own API keys',
      'Local models via Ollama',
      'Local models via LM Studio',
    ]);
    choices()[0]!.click();
    expect(text(fixture)).toContain('the app only sees a "configured" flag');
    button(fixture, 'Open API key settings')!.click();
    const settingsDialog = TestBed.inject(SettingsDialogService);
    expect([onboarding.visible(), onboarding.completed(), settingsDialog.visible(), settingsDialog.activePageId()]).toEqual([
      false,
      true,
      true,
      'api-keys',
    ]);
  });

  it('the stage bar marks earlier stages done and the current one active', async () => {
    const { fixture, wizard } = start(new FakeHostBridge({ isDesktop: false }));
    await toOllama(wizard);
    fixture.detectChanges();
    const stages = [...(fixture.nativeElement as HTMLElement).querySelectorAll('.zelkor-setup__stage')].map((stage) => [
      stage.textContent?.replace(/\s+/g, ' ').trim(),
      stage.classList.contains('zelkor-setup__stage--done'),
      stage.classList.contains('zelkor-setup__stage--active'),
    ]);
    expect(stages).toEqual([
      ['Welcome', true, false],
      ['Model source', true, false],
      ['3 Setup', false, true],
      ['4 Finish', false, false],
    ]);
  });
});
