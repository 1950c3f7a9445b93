import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { ConnectionStore } from '../../connections';
import { InfoPopover, ToastService } from '../../frame';
import { MODEL_PROVIDERS } from '../../models';
import { SettingsService } from '../../settings';
import { DesktopBridgeService, hostErrorText } from '../../shell';
import { WorkflowService } from '../../workflow';
import { AwsCliService } from '../aws-cli.service';
import { AWS_CONFIG_FILE, invalidFieldsLabel, joinAwsPath, retentionFromText, tagSetFromRows } from '../aws-config.logic';
import { AwsDeployConfig } from '../aws-config.service';
import { CLOUD_PROVIDERS } from '../cloud-providers.logic';
import { summarizeEgress, type EgressSummary } from '../deploy.logic';
import { DeployWorkspaceService } from '../deploy-workspace.service';

export interface AwsTagRow {
  key: string;
  value: string;
}

/** One text field of the panel: its message when invalid is a sentence with an optional code sample inside. */
interface AwsTextField {
  name: string;
  label: string;
  placeholder: string;
  value: () => string;
  valid: () => boolean;
  message: readonly [before: string, code?: string, after?: string];
  /** Absent for the read-only endpoints. */
  change?: (event: Event) => void;
}

type TextFieldName =
  | 'accountId'
  | 'region'
  | 'namePrefix'
  | 'permissionsBoundaryArn'
  | 'bootstrapQualifier'
  | 'vpcId'
  | 'subnetIds'
  | 'appCmkArn'
  | 'notificationTargetArn'
  | 'imageUri'
  | 'cloudAwsDirectory'
  | 'triggerApiUrl'
  | 'monitorApiUrl';

/** Counts the panels created while the page lives, so each one's element ids are its own. */
let awsScopeCounter = 0;

const inputText = (event: Event): string => (event.target as HTMLInputElement | null)?.value ?? '';

/**
 * The "Your own AWS" panel of the Cloud page: the identifiers the platform team issued, checked as each is entered,
 * and Plan, Deploy and Doctor through the deploy runtime's tool.
 */
@Component({
  selector: 'app-aws-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, InfoPopover],
  templateUrl: './aws-settings.component.html',
  styleUrls: ['../../frame/section-controls.css', '../cloud-settings/cloud-settings.component.css', './aws-settings.component.css'],
})
export class AwsSettings {
  readonly awsConfig = inject(AwsDeployConfig);
  readonly awsCli = inject(AwsCliService);
  readonly deployWorkspace = inject(DeployWorkspaceService);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly toast = inject(ToastService);
  private readonly settings = inject(SettingsService);
  private readonly workflow = inject(WorkflowService);
  private readonly connections = inject(ConnectionStore);

  readonly isDesktop = this.desktopBridge.isDesktop;
  readonly awsScope = `aws-${++awsScopeCounter}`;
  // The fields keep what was typed; the stored values are read once, when the panel is made.
  readonly awsSubnetIdsText = signal(this.awsConfig.subnetIds().join(', '));
  readonly awsTagRows = signal<readonly AwsTagRow[]>(this.initialTagRows());

  readonly awsInvalidFieldsLabel = computed(() => invalidFieldsLabel(this.awsConfig.invalidFieldCount()));
  readonly awsImageNotice = computed(() =>
    this.awsConfig.imageUri()
      ? 'The deploy will reference this image and run no local image build.'
      : 'The deploy builds the container image from the runtime folder and needs a running Docker daemon.',
  );
  readonly awsEndpointsIncomplete = computed(() => this.awsConfig.triggerApiUrl() === '' || this.awsConfig.monitorApiUrl() === '');
  readonly awsControlsDisabled = computed(() => !this.isDesktop || this.awsCli.running() || !this.awsConfig.valid());

  readonly accountFields: readonly AwsTextField[] = [
    this.field('accountId', 'Account ID', '123456789012', (e) => this.onAwsAccountIdInput(e), ['Account ID must be exactly 12 digits.']),
    this.field('region', 'Region', 'eu-west-1', (e) => this.onAwsRegionInput(e), ['Region must be an AWS region code such as eu-west-1.']),
    this.field('namePrefix', 'Name prefix', 'acme-agents', (e) => this.onAwsNamePrefixInput(e), [
      'Name prefix must be 1 to 32 lower-case letters, digits or hyphens.',
    ]),
  ];

  readonly prerequisiteFields: readonly AwsTextField[] = [
    this.field(
      'permissionsBoundaryArn',
      'Permissions boundary',
      'arn:aws:iam::123456789012:policy/PlatformBoundary',
      (e) => this.onAwsPermissionsBoundaryArnInput(e),
      ['Permissions boundary must be an IAM policy ARN, for example', 'arn:aws:iam::123456789012:policy/PlatformBoundary', '.'],
    ),
    this.field('bootstrapQualifier', 'Bootstrap qualifier', 'zelkor', (e) => this.onAwsBootstrapQualifierInput(e), [
      'Bootstrap qualifier must be 1 to 10 letters or digits, matching the CDK bootstrap stack your platform team created.',
    ]),
    this.field('vpcId', 'VPC ID', 'vpc-0a1b2c3d4e5f60718', (e) => this.onAwsVpcIdInput(e), [
      'VPC ID must look like',
      'vpc-0a1b2c3d4e5f60718',
      '.',
    ]),
    {
      ...this.field('subnetIds', 'Subnet IDs', 'subnet-0a1b2c3d, subnet-0c2d4e6f', (e) => this.onAwsSubnetIdsInput(e), [
        'Subnet IDs must each look like',
        'subnet-0a1b2c3d',
        ', separated by commas.',
      ]),
      value: () => this.awsSubnetIdsText(),
    },
    this.field('appCmkArn', 'App CMK ARN', 'arn:aws:kms:eu-west-1:123456789012:key/2f9a1b2c', (e) => this.onAwsAppCmkArnInput(e), [
      'App CMK ARN must be a KMS key ARN in the region above, for example',
      'arn:aws:kms:eu-west-1:123456789012:key/2f9a1b2c',
      '.',
    ]),
    this.field(
      'notificationTargetArn',
      'Alarm topic ARN',
      'arn:aws:sns:eu-west-1:123456789012:platform-alarms',
      (e) => this.onAwsNotificationTargetArnInput(e),
      [
        'Alarm topic ARN must be an ARN carrying a region and account, for example',
        'arn:aws:sns:eu-west-1:123456789012:platform-alarms',
        '.',
      ],
    ),
  ];

  readonly imageField = this.field(
    'imageUri',
    'Image URI',
    'Optional - registry/repository:tag published by your platform team',
    (e) => this.onAwsImageUriInput(e),
    ['Image URI must be an OCI reference: registry/repository:tag or registry/repository@sha256:digest.'],
  );

  readonly directoryField = this.field(
    'cloudAwsDirectory',
    'Runtime folder',
    'Set up runtime files to fill this in',
    (e) => this.onAwsDirectoryInput(e),
    ['Runtime folder is required: set up the runtime files, or point it at a cloud-aws folder you manage yourself.'],
  );

  readonly endpointFields: readonly AwsTextField[] = [
    this.field('triggerApiUrl', 'Trigger API URL', 'Written by the deploy', undefined, [
      'Trigger API URL must be an https URL with no query, fragment or trailing slash.',
    ]),
    this.field('monitorApiUrl', 'Monitor API URL', 'Written by the deploy', undefined, [
      'Monitor API URL must be a wss URL with no query or fragment.',
    ]),
  ];

  awsFieldId(field: string): string {
    return `${this.awsScope}-${field}`;
  }

  onAwsAccountIdInput(event: Event): void {
    this.awsConfig.setAccountId(inputText(event));
  }
  onAwsRegionInput(event: Event): void {
    this.awsConfig.setRegion(inputText(event));
  }
  onAwsNamePrefixInput(event: Event): void {
    this.awsConfig.setNamePrefix(inputText(event));
  }
  onAwsPermissionsBoundaryArnInput(event: Event): void {
    this.awsConfig.setPermissionsBoundaryArn(inputText(event));
  }
  onAwsBootstrapQualifierInput(event: Event): void {
    this.awsConfig.setBootstrapQualifier(inputText(event));
  }
  onAwsVpcIdInput(event: Event): void {
    this.awsConfig.setVpcId(inputText(event));
  }
  onAwsAppCmkArnInput(event: Event): void {
    this.awsConfig.setAppCmkArn(inputText(event));
  }
  onAwsNotificationTargetArnInput(event: Event): void {
    this.awsConfig.setNotificationTargetArn(inputText(event));
  }
  onAwsImageUriInput(event: Event): void {
    this.awsConfig.setImageUri(inputText(event));
  }
  onAwsDirectoryInput(event: Event): void {
    this.awsConfig.setCloudAwsDirectory(inputText(event));
  }

  onAwsSubnetIdsInput(event: Event): void {
    const text = inputText(event);
    this.awsSubnetIdsText.set(text);
    this.awsConfig.setSubnetIds(text.split(','));
  }

  onAwsRetentionDaysInput(event: Event): void {
    this.awsConfig.setRetentionDays(retentionFromText(inputText(event)));
  }

  onAwsTagKeyInput(index: number, event: Event): void {
    this.updateTagRow(index, { key: inputText(event) });
  }
  onAwsTagValueInput(index: number, event: Event): void {
    this.updateTagRow(index, { value: inputText(event) });
  }

  addAwsTagRow(): void {
    this.awsTagRows.update((rows) => [...rows, { key: '', value: '' }]);
  }

  removeAwsTagRow(index: number): void {
    this.awsTagRows.update((rows) => rows.filter((_row, i) => i !== index));
    this.syncAwsTagSet();
  }

  syncAwsTagSet(): void {
    this.awsConfig.setTagSet(tagSetFromRows(this.awsTagRows()));
  }

  async prepareAwsRuntime(): Promise<void> {
    const folder = await this.deployWorkspace.prepare('cloud-aws');
    if (folder) this.awsConfig.setCloudAwsDirectory(folder);
  }

  async pickAwsDirectory(): Promise<void> {
    try {
      const folder = await this.desktopBridge.selectFolderDialog('Select the runtime folder');
      if (folder) this.awsConfig.setCloudAwsDirectory(folder);
    } catch (error) {
      this.toast.error('Folder picker unavailable', hostErrorText(error));
    }
  }

  /** Writes the settings file; false (with its toast) stops the action that asked. */
  async writeAwsConfigFile(): Promise<boolean> {
    if (await this.awsConfig.writeConfigFile()) return true;
    this.toast.error(
      'Could not write the deploy configuration',
      `The Studio writes ${AWS_CONFIG_FILE} into the cloud-aws folder before running the CLI. Check the path.`,
    );
    return false;
  }

  async runAwsPlan(): Promise<void> {
    if (!(await this.writeAwsConfigFile())) return;
    const plan = CLOUD_PROVIDERS.aws.planCommand?.({ cloudFolder: this.awsConfig.cloudAwsDirectory(), workflowId: '', baseUrl: '' });
    if (plan) await this.awsCli.runCommand(plan);
  }

  async runAwsDeploy(): Promise<void> {
    if (!(await this.writeAwsConfigFile())) return;
    const folder = this.awsConfig.cloudAwsDirectory();
    const cdkEntryExists = await this.awsCdkEntryExists(folder);
    const summary = await this.awsEgressAllowList();
    await this.awsCli.planAndDeploy(folder, cdkEntryExists, summary);
  }

  /** Runs with the settings file as the last Plan or Deploy left it. */
  async runAwsDoctor(): Promise<void> {
    await this.awsCli.runCommand({ program: 'npx', args: ['zelkor-aws', 'doctor'], cwd: this.awsConfig.cloudAwsDirectory() });
  }

  async awsCdkEntryExists(folder: string): Promise<boolean> {
    if (!folder || !this.isDesktop) return false;
    try {
      await this.desktopBridge.invoke('read_workflow_file', { path: joinAwsPath(folder, 'cdk.json') });
      return true;
    } catch {
      return false;
    }
  }

  /** The hosts the open workflow, the stored connections and the usable model providers reach. */
  async awsEgressAllowList(): Promise<EgressSummary> {
    const spec = this.workflow.exportActiveSpec();
    let connections: readonly unknown[] = [];
    try {
      connections = await this.connections.list();
    } catch {
      connections = [];
    }
    const keys = this.settings.keyConfigured() as Readonly<Record<string, boolean | undefined>>;
    const providers = MODEL_PROVIDERS.map((p) => p.id).filter((id) => id === this.settings.defaultProvider() || keys[id] === true);
    return summarizeEgress({ specs: spec ? [spec] : [], connections, providers });
  }

  tagRowLabel(index: number): string {
    return index === 0 ? 'Cost allocation tags' : `Tag ${index + 1}`;
  }

  private field(
    name: TextFieldName,
    label: string,
    placeholder: string,
    change: ((event: Event) => void) | undefined,
    message: AwsTextField['message'],
  ): AwsTextField {
    const config = this.awsConfig;
    const text = name === 'subnetIds' ? null : name;
    const value = text === null ? () => config.subnetIds().join(', ') : () => config[text]();
    const valid = () => config[`${name}Valid`]();
    return { name, label, placeholder, value, valid, message, ...(change ? { change } : {}) };
  }

  private updateTagRow(index: number, change: Partial<AwsTagRow>): void {
    this.awsTagRows.update((rows) => rows.map((row, i) => (i === index ? { ...row, ...change } : row)));
    this.syncAwsTagSet();
  }

  private initialTagRows(): AwsTagRow[] {
    const entries = Object.entries(this.awsConfig.tagSet());
    return entries.length > 0 ? entries.map(([key, value]) => ({ key, value })) : [{ key: '', value: '' }];
  }
}
