import { Injectable, computed, inject, signal, type WritableSignal } from '@angular/core';
import { DesktopBridgeService, PreferenceStore } from '../shell';
import {
  AWS_LAYOUT_KEYS,
  DEFAULT_AWS_SETTINGS,
  awsConfigFilePath,
  awsFieldValidity,
  awsFieldValidityList,
  buildAwsConfigFile,
  isStoredList,
  isStoredNumber,
  isStoredTagSet,
  isStoredText,
  normalizeAwsText,
  normalizeSubnetIds,
  type AwsSettingName,
  type AwsSettings,
} from './aws-config.logic';
import type { AwsDeployOutputs } from './aws-sentinel.logic';

type TextSetting = keyof typeof normalizeAwsText;

/**
 * The settings of a deploy into the user's own AWS account, each saved under its layout key as soon as it is
 * set. The two endpoints change only through what a deploy reports.
 */
@Injectable({ providedIn: 'root' })
export class AwsDeployConfig {
  private readonly preferences = inject(PreferenceStore);
  private readonly desktopBridge = inject(DesktopBridgeService);

  private readonly accountIdState = this.text('accountId');
  private readonly regionState = this.text('region');
  private readonly namePrefixState = this.text('namePrefix');
  private readonly permissionsBoundaryArnState = this.text('permissionsBoundaryArn');
  private readonly bootstrapQualifierState = this.text('bootstrapQualifier');
  private readonly vpcIdState = this.text('vpcId');
  private readonly subnetIdsState = signal<readonly string[]>(
    normalizeSubnetIds(this.preferences.load(AWS_LAYOUT_KEYS.subnetIds, [], isStoredList)),
  );
  private readonly appCmkArnState = this.text('appCmkArn');
  private readonly tagSetState = signal<Readonly<Record<string, string>>>(
    this.preferences.load(AWS_LAYOUT_KEYS.tagSet, DEFAULT_AWS_SETTINGS.tagSet, isStoredTagSet),
  );
  private readonly retentionDaysState = signal(
    this.preferences.load(AWS_LAYOUT_KEYS.retentionDays, DEFAULT_AWS_SETTINGS.retentionDays, isStoredNumber),
  );
  private readonly notificationTargetArnState = this.text('notificationTargetArn');
  private readonly cloudAwsDirectoryState = this.text('cloudAwsDirectory');
  private readonly imageUriState = this.text('imageUri');
  private readonly triggerApiUrlState = this.text('triggerApiUrl');
  private readonly monitorApiUrlState = this.text('monitorApiUrl');

  readonly accountId = this.accountIdState.asReadonly();
  readonly region = this.regionState.asReadonly();
  readonly namePrefix = this.namePrefixState.asReadonly();
  readonly permissionsBoundaryArn = this.permissionsBoundaryArnState.asReadonly();
  readonly bootstrapQualifier = this.bootstrapQualifierState.asReadonly();
  readonly vpcId = this.vpcIdState.asReadonly();
  readonly subnetIds = this.subnetIdsState.asReadonly();
  readonly appCmkArn = this.appCmkArnState.asReadonly();
  readonly tagSet = this.tagSetState.asReadonly();
  readonly retentionDays = this.retentionDaysState.asReadonly();
  readonly notificationTargetArn = this.notificationTargetArnState.asReadonly();
  readonly cloudAwsDirectory = this.cloudAwsDirectoryState.asReadonly();
  readonly imageUri = this.imageUriState.asReadonly();
  readonly triggerApiUrl = this.triggerApiUrlState.asReadonly();
  readonly monitorApiUrl = this.monitorApiUrlState.asReadonly();

  /** All fifteen values at once. */
  readonly values = computed<AwsSettings>(() => ({
    accountId: this.accountId(),
    region: this.region(),
    namePrefix: this.namePrefix(),
    permissionsBoundaryArn: this.permissionsBoundaryArn(),
    bootstrapQualifier: this.bootstrapQualifier(),
    vpcId: this.vpcId(),
    subnetIds: this.subnetIds(),
    appCmkArn: this.appCmkArn(),
    tagSet: this.tagSet(),
    retentionDays: this.retentionDays(),
    notificationTargetArn: this.notificationTargetArn(),
    cloudAwsDirectory: this.cloudAwsDirectory(),
    imageUri: this.imageUri(),
    triggerApiUrl: this.triggerApiUrl(),
    monitorApiUrl: this.monitorApiUrl(),
  }));

  private readonly validity = computed(() => awsFieldValidity(this.values()));
  readonly accountIdValid = this.flag('accountId');
  readonly regionValid = this.flag('region');
  readonly namePrefixValid = this.flag('namePrefix');
  readonly permissionsBoundaryArnValid = this.flag('permissionsBoundaryArn');
  readonly bootstrapQualifierValid = this.flag('bootstrapQualifier');
  readonly vpcIdValid = this.flag('vpcId');
  readonly subnetIdsValid = this.flag('subnetIds');
  readonly appCmkArnValid = this.flag('appCmkArn');
  readonly tagSetValid = this.flag('tagSet');
  readonly retentionDaysValid = this.flag('retentionDays');
  readonly notificationTargetArnValid = this.flag('notificationTargetArn');
  readonly cloudAwsDirectoryValid = this.flag('cloudAwsDirectory');
  readonly imageUriValid = this.flag('imageUri');
  readonly triggerApiUrlValid = this.flag('triggerApiUrl');
  readonly monitorApiUrlValid = this.flag('monitorApiUrl');

  readonly fieldValidity = computed(() => awsFieldValidityList(this.values()));
  readonly invalidFieldCount = computed(() => this.fieldValidity().filter((valid) => !valid).length);
  readonly valid = computed(() => this.invalidFieldCount() === 0);

  setAccountId(text: string): void {
    this.setText('accountId', this.accountIdState, text);
  }
  setRegion(text: string): void {
    this.setText('region', this.regionState, text);
  }
  setNamePrefix(text: string): void {
    this.setText('namePrefix', this.namePrefixState, text);
  }
  setPermissionsBoundaryArn(text: string): void {
    this.setText('permissionsBoundaryArn', this.permissionsBoundaryArnState, text);
  }
  setBootstrapQualifier(text: string): void {
    this.setText('bootstrapQualifier', this.bootstrapQualifierState, text);
  }
  setVpcId(text: string): void {
    this.setText('vpcId', this.vpcIdState, text);
  }
  setSubnetIds(ids: readonly string[]): void {
    this.store('subnetIds', this.subnetIdsState, normalizeSubnetIds(ids));
  }
  setAppCmkArn(text: string): void {
    this.setText('appCmkArn', this.appCmkArnState, text);
  }
  setTagSet(tags: Readonly<Record<string, string>>): void {
    this.store('tagSet', this.tagSetState, tags);
  }
  setRetentionDays(days: number): void {
    this.store('retentionDays', this.retentionDaysState, days);
  }
  setNotificationTargetArn(text: string): void {
    this.setText('notificationTargetArn', this.notificationTargetArnState, text);
  }
  setCloudAwsDirectory(text: string): void {
    this.setText('cloudAwsDirectory', this.cloudAwsDirectoryState, text);
  }
  setImageUri(text: string): void {
    this.setText('imageUri', this.imageUriState, text);
  }

  /** The text of cdk.context.zelkor.json for the current values. */
  buildConfigFile(): string {
    return buildAwsConfigFile(this.values());
  }

  /** Writes the settings file into the runtime folder; false without a folder or when the host cannot write it. */
  async writeConfigFile(): Promise<boolean> {
    const path = awsConfigFilePath(this.cloudAwsDirectory());
    if (path === null) return false;
    try {
      await this.desktopBridge.invoke('write_workflow_file', { path, content: this.buildConfigFile() });
      return true;
    } catch {
      return false;
    }
  }

  /** Stores what a deploy reported, both at once, then rewrites the settings file with them. */
  applyDiscoveredEndpoints(endpoints: AwsDeployOutputs): Promise<boolean> {
    this.setText('triggerApiUrl', this.triggerApiUrlState, endpoints.triggerApiUrl);
    this.setText('monitorApiUrl', this.monitorApiUrlState, endpoints.monitorApiUrl);
    return this.writeConfigFile();
  }

  private text(name: TextSetting): WritableSignal<string> {
    return signal(normalizeAwsText[name](this.preferences.load(AWS_LAYOUT_KEYS[name], '', isStoredText)));
  }

  private flag(name: AwsSettingName) {
    return computed(() => this.validity()[name]);
  }

  private setText(name: TextSetting, state: WritableSignal<string>, text: string): void {
    this.store(name, state, normalizeAwsText[name](text));
  }

  private store<T>(name: AwsSettingName, state: WritableSignal<T>, value: T): void {
    state.set(value);
    this.preferences.save(AWS_LAYOUT_KEYS[name], value);
  }
}
