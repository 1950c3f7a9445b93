import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialogService, ToastService } from '../../frame';
import { LOCAL_STORAGE, PREFERENCE_PREFIX } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { AwsDeployConfig } from '../aws-config.service';
import { AWS_TEST_FOLDER, COMPLETE_AWS_LAYOUT } from '../testing/aws';
import { AwsSettings } from './aws-settings.component';

afterEach(() => TestBed.resetTestingModule());

const FOLDER = AWS_TEST_FOLDER;
const COMPLETE = COMPLETE_AWS_LAYOUT;

function setUp(options: { stored?: Record<string, unknown>; isDesktop?: boolean; host?: FakeHostBridge } = {}) {
  const host =
    options.host ??
    new FakeHostBridge({ isDesktop: options.isDesktop ?? true })
      .handle('write_workflow_file', null)
      .handle('run_streamed_command', { success: true, exitCode: 0 })
      .handle('read_workflow_file', '{}');
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(options.stored ?? COMPLETE)) storage.setItem(PREFERENCE_PREFIX + key, JSON.stringify(value));
  TestBed.configureTestingModule({ providers: [provideFakeHostBridge(host), { provide: LOCAL_STORAGE, useValue: storage }] });
  const fixture = TestBed.createComponent(AwsSettings);
  fixture.detectChanges();
  const root = fixture.nativeElement as HTMLElement;
  const panel = fixture.componentInstance;
  const field = (label: string) => {
    const byLabel = [...root.querySelectorAll('label')].find((l) => l.textContent?.trim() === label);
    const input = byLabel
      ? root.querySelector<HTMLInputElement>(`#${byLabel.htmlFor}`)
      : root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`);
    if (!input) throw new Error(`no field ${label}`);
    return input;
  };
  const type = (label: string, value: string, event: 'input' | 'change' = 'change') => {
    const input = field(label);
    input.value = value;
    input.dispatchEvent(new Event(event));
    fixture.detectChanges();
  };
  const button = (text: string) => {
    const found = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
    if (!found) throw new Error(`no button ${text}`);
    return found;
  };
  return {
    fixture,
    panel,
    host,
    storage,
    root,
    field,
    type,
    button,
    config: TestBed.inject(AwsDeployConfig),
    toast: TestBed.inject(ToastService),
    text: () => root.textContent?.replace(/\s+/g, ' ') ?? '',
  };
}

const actionsDisabled = (button: (text: string) => HTMLButtonElement) => ['Plan', 'Deploy', 'Doctor'].map((t) => button(t).disabled);

describe('the AWS panel: fields', () => {
  it('binds every label to its own input, scoped to the panel', () => {
    const first = setUp();
    const second = TestBed.createComponent(AwsSettings).componentInstance;
    expect(first.panel.awsScope).toMatch(/^aws-\d+$/);
    expect(Number(second.awsScope.slice(4))).toBe(Number(first.panel.awsScope.slice(4)) + 1);
    expect(first.field('Account ID').id).toBe(`${first.panel.awsScope}-accountId`);
    expect(first.field('Runtime folder').value).toBe(FOLDER);
    expect(first.field('Trigger API URL').readOnly).toBe(true);
  });

  it('stores the region trimmed and lower-cased', () => {
    const { type, config, storage } = setUp();
    type('Region', 'EU-West-1 ');
    expect(config.region()).toBe('eu-west-1');
    expect(storage.getItem(`${PREFERENCE_PREFIX}awsRegion`)).toBe('"eu-west-1"');
  });

  it('shows one field needing attention and disables the actions', () => {
    const { type, text, button, field } = setUp();
    expect(actionsDisabled(button)).toEqual([false, false, false]);
    expect(text()).not.toContain('needs attention');
    type('Account ID', '12345');
    expect(text()).toContain('Account ID must be exactly 12 digits.');
    expect(text()).toContain('1 field needs attention');
    expect(field('Account ID').classList).toContain('zelkor-settings__input--invalid');
    expect(actionsDisabled(button)).toEqual([true, true, true]);
    type('Region', 'europe');
    type('VPC ID', 'vpc-XYZ');
    expect(text()).toContain('3 fields need attention');
    expect(text()).toContain('VPC ID must look like vpc-0a1b2c3d4e5f60718.');
  });

  it.each([
    ['', false],
    ['0', false],
    ['367', false],
    ['1.5', false],
    ['366', true],
    ['1', true],
  ])('log retention %j is valid: %s', (typed, valid) => {
    const { type, config, text } = setUp();
    type('Log retention', typed);
    expect(config.retentionDaysValid()).toBe(valid);
    expect(text().includes('Log retention must be a whole number of days from 1 to 366.')).toBe(!valid);
  });

  it('keeps the subnet text as typed and stores the identifiers', () => {
    const { type, config, field } = setUp();
    type('Subnet IDs', 'subnet-0a1b2c3d, , subnet-0c2d4e6f');
    expect(field('Subnet IDs').value).toBe('subnet-0a1b2c3d, , subnet-0c2d4e6f');
    expect(config.subnetIds()).toEqual(['subnet-0a1b2c3d', 'subnet-0c2d4e6f']);
    expect(config.subnetIdsValid()).toBe(true);
  });

  it('checks the App CMK ARN against the region above', () => {
    const { type, text } = setUp();
    type('App CMK ARN', 'arn:aws:kms:us-east-1:123456789012:key/2f9a1b2c');
    expect(text()).toContain('App CMK ARN must be a KMS key ARN in the region above');
    type('Region', '');
    expect(text()).not.toContain('App CMK ARN must be');
  });

  it('tells whether the deploy builds the image or references one', () => {
    const { type, text } = setUp();
    expect(text()).toContain('The deploy builds the container image from the runtime folder and needs a running Docker daemon.');
    type('Image URI', 'registry.example/app:1');
    expect(text()).toContain('The deploy will reference this image and run no local image build.');
  });

  it('warns while the endpoints are not discovered', () => {
    const before = setUp();
    expect(before.text()).toContain('Push, runs and live monitoring stay unavailable until a deploy completes.');
    TestBed.resetTestingModule();
    const after = setUp({ stored: { ...COMPLETE, awsTriggerApiUrl: 'https://t.example/prod', awsMonitorApiUrl: 'wss://m.example/prod' } });
    expect(after.text()).not.toContain('Push, runs and live monitoring stay unavailable');
    expect(after.field('Monitor API URL').value).toBe('wss://m.example/prod');
  });
});

describe('the AWS panel: cost allocation tags', () => {
  it('starts with one empty row whose remove button is disabled', () => {
    const { panel, button, text } = setUp({ stored: { ...COMPLETE, awsTagSet: {} } });
    expect(panel.awsTagRows()).toEqual([{ key: '', value: '' }]);
    expect(button('Remove cost allocation tag 1').disabled).toBe(true);
    expect(text()).toContain('Cost allocation tags need at least one row whose key and value are both filled in.');
  });

  it('adds, edits and removes rows; a later key wins and an empty row changes nothing', () => {
    const { button, fixture, type, config, root } = setUp();
    button('Add tag').click();
    fixture.detectChanges();
    expect(config.tagSet()).toEqual({ app: 'zelkor' });
    expect(root.textContent).toContain('Tag 2');
    type('Tag 2', 'app', 'input');
    type('Cost allocation tag 2 value', 'agents', 'input');
    expect(config.tagSet()).toEqual({ app: 'agents' });
    type('Tag 2', 'team', 'input');
    expect(config.tagSet()).toEqual({ app: 'zelkor', team: 'agents' });
    expect(button('Remove cost allocation tag 1').disabled).toBe(false);
    button('Remove cost allocation tag 1').click();
    fixture.detectChanges();
    expect(config.tagSet()).toEqual({ team: 'agents' });
  });

  it('marks every tag field when a filled key has no value', () => {
    const { type, root, config } = setUp();
    type('Cost allocation tag 1 value', ' ', 'input');
    expect(config.tagSetValid()).toBe(false);
    const tagInputs = [...root.querySelectorAll('.zelkor-aws__tag-input')];
    expect(tagInputs.length).toBe(2);
    expect(tagInputs.every((input) => input.classList.contains('zelkor-settings__input--invalid'))).toBe(true);
  });
});

describe('the AWS panel: actions', () => {
  it('outside the desktop app disables the actions and set-up, has no browse button and says why', () => {
    const { button, text, root } = setUp({ isDesktop: false });
    expect(actionsDisabled(button)).toEqual([true, true, true]);
    expect(button('Set up runtime files').disabled).toBe(true);
    expect(root.querySelector('[aria-label="Browse for the runtime folder"]')).toBeNull();
    expect(text()).toContain(
      'Deploying to AWS runs the AWS CLI and CDK on your machine. Use the desktop app to plan, deploy or run doctor.',
    );
  });

  it('Plan writes the settings file, then runs the plan in the runtime folder', async () => {
    const { button, host, config } = setUp();
    button('Plan').click();
    await vi.waitFor(() => expect(host.callsOf('run_streamed_command')).toHaveLength(1));
    expect(host.calls.map((c) => c.command).filter((c) => c === 'write_workflow_file' || c === 'run_streamed_command')).toEqual([
      'write_workflow_file',
      'run_streamed_command',
    ]);
    expect(host.callsOf('write_workflow_file')[0]).toEqual({
      path: `${FOLDER}/cdk.context.zelkor.json`,
      content: config.buildConfigFile(),
    });
    expect(host.callsOf('run_streamed_command')[0]).toMatchObject({ cwd: FOLDER, program: 'npx', args: ['zelkor-aws', 'plan'] });
  });

  it('Doctor runs without rewriting the settings file', async () => {
    const { button, host } = setUp();
    button('Doctor').click();
    await vi.waitFor(() => expect(host.callsOf('run_streamed_command')).toHaveLength(1));
    expect(host.callsOf('run_streamed_command')[0]).toMatchObject({ args: ['zelkor-aws', 'doctor'], cwd: FOLDER });
    expect(host.callsOf('write_workflow_file')).toEqual([]);
  });

  it('stops Plan and Deploy when the settings file cannot be written', async () => {
    const host = new FakeHostBridge()
      .fail('write_workflow_file', 'Read-only file system')
      .handle('run_streamed_command', { success: true, exitCode: 0 });
    const { panel, toast } = setUp({ host });
    await panel.runAwsPlan();
    await panel.runAwsDeploy();
    expect(host.callsOf('run_streamed_command')).toEqual([]);
    expect(toast.entries().map((t) => [t.severity, t.summary, t.detail])).toEqual(
      Array(2).fill([
        'error',
        'Could not write the deploy configuration',
        'The Studio writes cdk.context.zelkor.json into the cloud-aws folder before running the CLI. Check the path.',
      ]),
    );
  });

  it('Deploy checks for cdk.json and plans before asking', async () => {
    const { panel, host } = setUp();
    const dialog = TestBed.inject(ConfirmDialogService);
    const done = panel.runAwsDeploy();
    await vi.waitFor(() => expect(dialog.active()?.title).toBe('Deploy to AWS'));
    expect(host.callsOf('read_workflow_file')).toEqual([{ path: `${FOLDER}/cdk.json` }]);
    dialog.cancel();
    await done;
    expect(host.callsOf('run_streamed_command').map((c) => (c['args'] as string[]).join(' '))).toEqual(['zelkor-aws plan']);
  });

  it.each([
    ['a readable cdk.json', true, FOLDER, true],
    ['no cdk.json', false, FOLDER, false],
    ['no folder', true, '', false],
  ])('the CDK entry with %s', async (_case, readable, folder, expected) => {
    const host = new FakeHostBridge();
    if (readable) host.handle('read_workflow_file', '{}');
    else host.fail('read_workflow_file', 'No such file');
    const { panel } = setUp({ host });
    expect(await panel.awsCdkEntryExists(folder)).toBe(expected);
  });

  it('names the chosen folder from the folder dialog, and a failed dialog in a toast', async () => {
    const host = new FakeHostBridge().handle('plugin:dialog|open', '/home/me/cloud-aws');
    const { panel, config, toast } = setUp({ host });
    await panel.pickAwsDirectory();
    expect(config.cloudAwsDirectory()).toBe('/home/me/cloud-aws');
    expect(host.callsOf('plugin:dialog|open')[0]).toMatchObject({ title: 'Select the runtime folder', directory: true });
    host.fail('plugin:dialog|open', 'Portal not available');
    await panel.pickAwsDirectory();
    expect(toast.entries().at(-1)).toMatchObject({
      severity: 'error',
      summary: 'Folder picker unavailable',
      detail: 'Portal not available',
    });
  });

  it('sets up the AWS runtime and takes its folder', async () => {
    const host = new FakeHostBridge()
      .handle('prepare_deploy_workspace', { path: '/data/deploy/cloud-aws-2', version: '1.0.0', dependenciesReady: true })
      .handle('write_workflow_file', null);
    const { panel, config } = setUp({ host, stored: {} });
    await panel.prepareAwsRuntime();
    expect(host.callsOf('prepare_deploy_workspace')).toEqual([{ target: 'cloud-aws' }]);
    expect(config.cloudAwsDirectory()).toBe('/data/deploy/cloud-aws-2');
  });
});
