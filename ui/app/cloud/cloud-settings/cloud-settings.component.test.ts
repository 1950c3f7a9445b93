import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { WORKER_TOKEN_KEY } from '../cloud-deploy.service';
import { FakeSignInClient } from '../testing';
import { CloudSettings } from './cloud-settings.component';

afterEach(() => TestBed.resetTestingModule());

function setUp(options: { folder?: string; exitCode?: number } = {}) {
  const keychain = new Map<string, string>();
  const host = new FakeHostBridge()
    .handle('zelkor_auth_token', () => null)
    .handle('set_secret', (args) => {
      if (args['value'] === '') keychain.delete(String(args['key']));
      else keychain.set(String(args['key']), String(args['value']));
      return null;
    })
    .handle('run_streamed_command', { success: options.exitCode === undefined || options.exitCode === 0, exitCode: options.exitCode ?? 0 });
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.cloudProvider', JSON.stringify('cloudflare'));
  storage.setItem('zelkor.layout.cloudFolder', JSON.stringify(options.folder ?? '/data/deploy/cloud'));
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: new FakeSignInClient() },
    ],
  });
  const fixture = TestBed.createComponent(CloudSettings);
  fixture.detectChanges();
  const page = fixture.componentInstance;
  const type = (label: string, value: string, event: 'input' | 'change' = 'input') => {
    const field = fixture.nativeElement.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
    field.value = value;
    field.dispatchEvent(new Event(event));
    fixture.detectChanges();
  };
  const button = (row: string) =>
    [...(fixture.nativeElement as HTMLElement).querySelectorAll('button')].filter((b) => b.textContent?.trim() === 'Set')[
      row === 'custom' ? 6 : page.workerSecretNames.indexOf(row)
    ];
  return { fixture, page, host, keychain, storage, type, button, text: () => (fixture.nativeElement as HTMLElement).textContent ?? '' };
}

describe('the Cloud settings page: worker secrets', () => {
  it.each([
    { name: 'my_key', value: 'v', hint: true, enabled: false },
    { name: 'MY_KEY', value: '', hint: false, enabled: false },
    { name: 'MY_KEY', value: 'abc', hint: false, enabled: true },
    { name: '  MY_KEY ', value: ' abc ', hint: false, enabled: true },
  ])('free name "$name" with value "$value": hint $hint, Set enabled $enabled', ({ name, value, hint, enabled }) => {
    const { type, button, text } = setUp();
    type('Worker secret name', name);
    type('Worker secret value', value);
    expect(text().includes('A worker secret name must be upper-case letters')).toBe(hint);
    expect(button('custom').disabled).toBe(!enabled);
  });

  it('clears both free fields after saving, even when wrangler fails, and the value reaches only standard input', async () => {
    const { page, host, type, fixture } = setUp({ exitCode: 1 });
    type('Worker secret name', 'MY_KEY');
    type('Worker secret value', 'top-secret-value');
    await page.saveCustomWorkerSecret();
    fixture.detectChanges();
    expect([page.customSecretName(), page.customSecretValue()]).toEqual(['', '']);
    const call = host.callsOf('run_streamed_command')[0];
    expect(call['args']).toEqual(['wrangler', 'secret', 'put', 'MY_KEY']);
    expect(call['stdinData']).toBe('top-secret-value');
    expect(JSON.stringify(localStorage) + (fixture.nativeElement as HTMLElement).innerHTML).not.toContain('top-secret-value');
  });

  it('a listed secret with only blanks typed does nothing and keeps the blanks; a typed one is cleared after the attempt', async () => {
    const { page, host, type, button } = setUp();
    type('OPENAI_API_KEY secret value', '   ');
    expect(button('OPENAI_API_KEY').disabled).toBe(true);
    await page.saveWorkerSecret('OPENAI_API_KEY');
    expect(host.callsOf('run_streamed_command')).toEqual([]);
    expect(page.draftOf('OPENAI_API_KEY')).toBe('   ');
    type('OPENAI_API_KEY secret value', 'sk-1');
    expect(button('OPENAI_API_KEY').disabled).toBe(false);
    await page.saveWorkerSecret('OPENAI_API_KEY');
    expect(host.callsOf('run_streamed_command').length).toBe(1);
    expect(page.draftOf('OPENAI_API_KEY')).toBe('');
  });

  it('without a runtime folder every Set is disabled and the page says why', () => {
    const { type, button, text } = setUp({ folder: '' });
    type('ANTHROPIC_API_KEY secret value', 'x');
    expect(button('ANTHROPIC_API_KEY').disabled).toBe(true);
    expect(text()).toContain('Set up the runtime files first - wrangler runs in that folder.');
  });
});

describe('the Cloud settings page: worker token', () => {
  it('remembering stores the token in the keychain and turning it off removes it, the token staying in use', async () => {
    const { page, keychain, type, fixture } = setUp();
    type('Worker bearer token', ' tok-1 ', 'change');
    expect(page.cloud.token()).toBe('tok-1');
    const toggle = fixture.nativeElement.querySelector('input[aria-label="Remember the worker token on this machine"]') as HTMLInputElement;
    toggle.checked = true;
    toggle.dispatchEvent(new Event('change'));
    await Promise.resolve();
    await fixture.whenStable();
    expect(keychain.get(WORKER_TOKEN_KEY)).toBe('tok-1');
    toggle.checked = false;
    toggle.dispatchEvent(new Event('change'));
    await fixture.whenStable();
    expect(keychain.has(WORKER_TOKEN_KEY)).toBe(false);
    expect(page.cloud.token()).toBe('tok-1');
  });
});
