import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { freePort } from '../browser/harness';

export const ROOT = resolve(import.meta.dirname, '..', '..');
export const ARTIFACTS = resolve(ROOT, 'artifacts');

/** The app binary under test (the test build, with test hooks). */
export function appPath(): string {
  const path = process.env['ZELKOR_APP'] ?? resolve(ROOT, 'build/test/src/main/zelkor-agent-studio');
  if (!existsSync(path)) throw new Error(`The app was not built: ${path}`);
  return path;
}

/** A user profile: XDG folders that the app keeps its data in, reusable across app restarts. */
export interface Profile {
  home: string;
  env: Record<string, string>;
}

export function newProfile(): Profile {
  const home = mkdtempSync(join(tmpdir(), 'zelkor-e2e-'));
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    ZELKOR_TEST_DIALOG_DIR: join(home, 'dialogs'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  return { home, env };
}

/** Queues the answer of the next native dialog ("CANCEL" for a cancelled dialog). */
export function queueDialogAnswer(profile: Profile, answer: string, order = Date.now()): void {
  writeFileSync(join(profile.env['ZELKOR_TEST_DIALOG_DIR']!, `${String(order).padStart(16, '0')}.answer`), answer);
}

export class WebDriverError extends Error {}

/** One WebDriver session with the real app. */
export class AppSession {
  private constructor(
    private readonly base: string,
    private readonly id: string,
    private readonly driver: ChildProcess,
    private readonly binary: string,
  ) {}

  /**
   * Launches the app (`binary`, by default the test build). A fresh profile opens the first-run wizard by itself;
   * unless `firstRun` keeps it, the session skips it as a user would, so other suites see the workspace.
   */
  static async start(
    profile: Profile = newProfile(),
    extraEnv: Record<string, string> = {},
    options: { firstRun?: boolean; binary?: string } = {},
  ): Promise<AppSession> {
    const binary = options.binary ?? appPath();
    const port = await freePort();
    // Its own process group, so stopping it also stops an app it launched for a session that never came up.
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, ...profile.env, ...extraEnv },
      stdio: ['ignore', 'ignore', 'inherit'],
      detached: true,
    });
    const failure: { reason: string | null } = { reason: null };
    driver.once('exit', (code, signal) => {
      failure.reason = `WebKitWebDriver exited (${signal ?? code})`;
    });
    driver.once('error', (error) => {
      failure.reason = `WebKitWebDriver could not start: ${error.message}`;
    });
    const base = `http://127.0.0.1:${port}`;
    let session: AppSession | null = null;
    try {
      const deadline = Date.now() + 15_000;
      let ready = false;
      while (!ready && Date.now() < deadline && !failure.reason) {
        try {
          ready = (await fetch(`${base}/status`, { signal: AbortSignal.timeout(2_000) })).ok;
        } catch {
          // not listening yet
        }
        if (!ready) await new Promise((r) => setTimeout(r, 100));
      }
      if (failure.reason) throw new WebDriverError(failure.reason);
      if (!ready) throw new WebDriverError(`WebKitWebDriver did not answer on port ${port} within 15 s`);
      const created = await request(
        base,
        'POST',
        '/session',
        { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } } },
        SESSION_START_MS,
      );
      session = new AppSession(base, (created as { sessionId: string }).sessionId, driver, binary);
      // The element is in the page before the app starts; a test build is ready once its entry is installed.
      await session.waitFor(
        () =>
          session!.execute<boolean>(
            'return !!document.querySelector("app-root") && (window.__ZELKOR_TEST_BUILD__ !== true || !!window.__zelkorTest)',
          ),
        30_000,
      );
      if (!options.firstRun) await session.skipSetupWizard();
      return session;
    } catch (error) {
      if (session) await session.close();
      else stopDriver(driver);
      throw error;
    }
  }

  /** Presses "Skip setup" when the first-run wizard is open once the workspace has rendered. */
  private async skipSetupWizard(): Promise<void> {
    try {
      await this.waitFor(() => this.execute<boolean>('return !!document.querySelector("app-onboarding-dialog")'), 30_000);
    } catch {
      return; // A page that never renders its workspace is the test's own finding.
    }
    await this.execute(
      `const skip = [...document.querySelectorAll('.zelkor-setup__footer button')].find((b) => b.textContent.trim() === 'Skip setup');
       skip?.click();`,
    );
    await this.waitFor(() => this.execute<boolean>('return !document.querySelector(".zelkor-setup")'));
  }

  async execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return (await request(this.base, 'POST', `/session/${this.id}/execute/sync`, { script, args })) as T;
  }

  /** Runs an async body; `done` is the last argument of the script. */
  async executeAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    return (await request(this.base, 'POST', `/session/${this.id}/execute/async`, { script, args })) as T;
  }

  /** Invokes a host command from the page and gives {ok, value} or {ok: false, error}. */
  async invoke(cmd: string, args?: unknown): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__ZELKOR_IPC__.invoke(arguments[0], arguments[1])
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      cmd,
      args ?? {},
    );
  }

  async title(): Promise<string> {
    return (await request(this.base, 'GET', `/session/${this.id}/title`)) as string;
  }

  async click(selector: string): Promise<void> {
    const element = await request(this.base, 'POST', `/session/${this.id}/element`, {
      using: 'css selector',
      value: selector,
    });
    const elementId = Object.values(element as Record<string, string>)[0];
    await request(this.base, 'POST', `/session/${this.id}/element/${elementId}/click`, {});
  }

  /** Presses keys in the page (W3C key actions); e.g. ['\uE009', 'b'] is Ctrl+B. */
  async keys(chord: string[]): Promise<void> {
    const down = chord.map((value) => ({ type: 'keyDown', value }));
    const up = [...chord].reverse().map((value) => ({ type: 'keyUp', value }));
    await request(this.base, 'POST', `/session/${this.id}/actions`, {
      actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }],
    });
  }

  /** Drags the real mouse from one viewport point to another (W3C pointer actions, primary button). */
  async drag(from: readonly number[], to: readonly number[], durationMs = 250): Promise<void> {
    await this.mouse([
      { type: 'pointerMove', duration: 0, ...viewportPoint(from) },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', duration: durationMs, ...viewportPoint(to) },
      { type: 'pointerUp', button: 0 },
    ]);
  }

  /** Clicks the real mouse at a viewport point (W3C pointer actions, primary button). */
  async clickAt(point: readonly number[]): Promise<void> {
    await this.mouse([
      { type: 'pointerMove', duration: 0, ...viewportPoint(point) },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
  }

  /** Performs one mouse's pointer actions, then releases whatever they left pressed. */
  private async mouse(actions: readonly object[]): Promise<void> {
    await request(this.base, 'POST', `/session/${this.id}/actions`, {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
    await request(this.base, 'DELETE', `/session/${this.id}/actions`);
  }

  /** The app's process id: the driver's child that runs the app binary. */
  appPid(): number {
    const binary = realpathSync(this.binary);
    const driver = this.driver.pid;
    const children = readdirSync(`/proc/${driver}/task`).flatMap((task) =>
      readFileSync(`/proc/${driver}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number),
    );
    const pid = children.find((child) => {
      try {
        return readlinkSync(`/proc/${child}/exe`) === binary;
      } catch {
        return false;
      }
    });
    if (pid === undefined) throw new Error("The app process was not found among the driver's children.");
    return pid;
  }

  /** Asks the window to close as its close button does (a test-build hook: Xvfb has no window manager). */
  requestWindowClose(): void {
    process.kill(this.appPid(), 'SIGUSR2');
  }

  /** Clicks the enabled button inside `scope` whose trimmed text is `label`, waiting until there is one. */
  pressButton(scope: string, label: string): Promise<void> {
    return this.waitFor(() =>
      this.execute<boolean>(
        `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === arguments[1] && !x.disabled);
         b?.click();
         return !!b;`,
        scope,
        label,
      ),
    );
  }

  /** Quits as the user does, through the window's close button, so the page's storage is written out first. */
  async quit(): Promise<void> {
    const pid = this.appPid();
    this.requestWindowClose();
    await this.waitFor(async () => processEnded(pid), 15_000);
    await this.close();
  }

  async screenshot(name: string): Promise<string> {
    // The driver captures after the page's next presented frame, and a page that has stopped changing presents
    // none: the request would wait forever. A pixel that is all but transparent, shown now and gone a moment
    // later, makes sure a frame follows the request.
    await this.execute(
      `const dot = document.createElement('div');
       dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:rgba(0,0,0,0.01);pointer-events:none;z-index:2147483647';
       document.documentElement.appendChild(dot);
       setTimeout(() => dot.remove(), 300);`,
    );
    const data = (await request(this.base, 'GET', `/session/${this.id}/screenshot`)) as string;
    mkdirSync(ARTIFACTS, { recursive: true });
    const path = join(ARTIFACTS, `${name}.png`);
    writeFileSync(path, Buffer.from(data, 'base64'));
    return path;
  }

  async waitFor(check: () => Promise<boolean>, timeoutMs = 10_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    let last: unknown;
    while (Date.now() < deadline) {
      try {
        if (await check()) return;
      } catch (error) {
        last = error;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`Timed out waiting${last ? `: ${String(last)}` : ''}`);
  }

  async close(): Promise<void> {
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`);
    } catch {
      // The app may already have closed its window; the driver is stopped either way.
    } finally {
      stopDriver(this.driver);
    }
  }
}

const viewportPoint = (point: readonly number[]) => ({ x: Math.round(point[0]!), y: Math.round(point[1]!), origin: 'viewport' });

/** Whether a process has ended (gone, or a zombie its parent has not reaped yet). */
export function processEnded(pid: number): boolean {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z') ?? true;
  } catch {
    return true;
  }
}

/** How long the driver may take to launch the app and open a session (a loaded machine is slow, not stuck). */
const SESSION_START_MS = 90_000;

/** Stops the driver and whatever it launched (its process group). */
function stopDriver(driver: ChildProcess): void {
  if (driver.exitCode !== null || driver.signalCode !== null || driver.pid === undefined) return;
  try {
    process.kill(-driver.pid, 'SIGTERM');
  } catch {
    driver.kill();
  }
}

async function request(base: string, method: string, path: string, body?: unknown, timeoutMs?: number): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(`${base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: timeoutMs === undefined ? undefined : AbortSignal.timeout(timeoutMs),
    });
  } catch (error) {
    if (error instanceof Error && error.name === 'TimeoutError') {
      throw new WebDriverError(`${method} ${path}: no answer within ${Math.round(timeoutMs! / 1000)} s`);
    }
    throw error;
  }
  const json = (await response.json()) as { value: unknown };
  if (!response.ok) {
    const value = json.value as { error?: string; message?: string };
    throw new WebDriverError(`${method} ${path}: ${value?.error ?? response.status} ${value?.message ?? ''}`);
  }
  return json.value;
}

/** A workflow node as a spec holds it: one input (none for the manual trigger) and the named outputs. */
export function graphNode(id: string, kind: string, data: Record<string, unknown>, outs = ['out']) {
  const ports = [
    ...(kind === 'manual-trigger' ? [] : [{ id: `${id}.in`, name: 'in', role: 'message-in' }]),
    ...outs.map((name) => ({ id: `${id}.${name}`, name, role: 'message-out' })),
  ];
  return {
    id,
    name: id,
    kind,
    category: kind === 'manual-trigger' ? 'trigger' : 'flow',
    icon: 'ti-circle',
    position: { x: 0, y: 0 },
    ports,
    data,
  };
}

/**
 * Points the page's local model daemon at `origin` (a loopback stand-in) with its model as the default, reloads
 * the page, and waits for the new page's test entry and canvas.
 */
export async function useLocalModel(app: AppSession, origin: string, model = 'qwen2.5:7b'): Promise<void> {
  await app.execute(
    `window.__beforeReload = true;
     localStorage.setItem('zelkor.layout.ollamaBaseUrl', JSON.stringify(arguments[0]));
     localStorage.setItem('zelkor.layout.defaultProvider', JSON.stringify('ollama'));
     localStorage.setItem('zelkor.layout.defaultModel', JSON.stringify(arguments[1]));
     location.reload();`,
    origin,
    model,
  );
  // The old page is gone only once its mark is; until then its test entry would still answer.
  await app.waitFor(() => app.execute<boolean>('return !window.__beforeReload && !!window.__zelkorTest?.assistant'), 30_000);
  await app.waitFor(() =>
    app.execute<boolean>('return !!document.querySelector(\'app-graph-canvas canvas[aria-label="Workflow canvas"]\')'),
  );
}
