import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  AWS_FIELD_ORDER,
  DEFAULT_AWS_SETTINGS,
  awsConfigFilePath,
  awsFieldValidity,
  awsFieldValidityList,
  buildAwsConfigFile,
  invalidFieldsLabel,
  normalizeAwsText,
  normalizeSubnetIds,
  retentionFromText,
  tagSetFromRows,
  type AwsSettingName,
  type AwsSettings,
} from './aws-config.logic';

const fixture = (name: string): string => readFileSync(join(process.cwd(), 'ui/app/cloud/testdata', name), 'utf8');

/** Every required field filled in with a value the platform team could have issued. */
const VALID: AwsSettings = {
  ...DEFAULT_AWS_SETTINGS,
  accountId: '123456789012',
  region: 'eu-west-1',
  namePrefix: 'acme-agents',
  permissionsBoundaryArn: 'arn:aws:iam::123456789012:policy/PlatformBoundary',
  bootstrapQualifier: 'zelkor',
  tagSet: { app: 'zelkor' },
  notificationTargetArn: 'arn:aws:sns:eu-west-1:123456789012:platform-alarms',
  cloudAwsDirectory: '/data/cloud-aws',
};

const invalidOf = (s: AwsSettings): AwsSettingName[] => {
  const flags = awsFieldValidity(s);
  return AWS_FIELD_ORDER.filter((name) => !flags[name]);
};

describe('AWS settings: what the setters store', () => {
  it.each([
    ['region', ' EU-West-1 ', 'eu-west-1'],
    ['namePrefix', ' Acme-Agents', 'acme-agents'],
    ['accountId', ' 123456789012 ', '123456789012'],
    ['bootstrapQualifier', ' HnB659fds ', 'HnB659fds'],
    ['imageUri', '\tregistry.example/app:1\n', 'registry.example/app:1'],
  ] as const)('%s %j is stored as %j', (name, typed, stored) => {
    expect(normalizeAwsText[name](typed)).toBe(stored);
  });

  it('trims subnet entries and drops the empty ones', () => {
    expect(normalizeSubnetIds('subnet-0a1b2c3d, , subnet-0c2d4e6f'.split(','))).toEqual(['subnet-0a1b2c3d', 'subnet-0c2d4e6f']);
    expect(normalizeSubnetIds([' ', ''])).toEqual([]);
  });

  it.each([
    ['', Number.NaN],
    ['  ', Number.NaN],
    [' 90 ', 90],
    ['1.5', 1.5],
    ['ten', Number.NaN],
  ])('retention text %j is %d', (text, value) => {
    expect(retentionFromText(text)).toBe(value);
  });

  it('builds the tag set from the editor rows', () => {
    expect(
      tagSetFromRows([
        { key: ' app ', value: ' zelkor ' },
        { key: '', value: 'dropped' },
        { key: 'team', value: 'a' },
        { key: 'team', value: 'b' },
        { key: 'owner', value: '' },
      ]),
    ).toEqual({ app: 'zelkor', team: 'b', owner: '' });
    expect(tagSetFromRows([{ key: '  ', value: '' }])).toEqual({});
  });
});

describe('AWS settings: validity of each field', () => {
  it('accepts the sample configuration', () => {
    expect(invalidOf(VALID)).toEqual([]);
  });

  it('reports the defaults as needing the required fields', () => {
    expect(invalidOf(DEFAULT_AWS_SETTINGS)).toEqual([
      'accountId',
      'region',
      'namePrefix',
      'permissionsBoundaryArn',
      'bootstrapQualifier',
      'notificationTargetArn',
      'tagSet',
      'cloudAwsDirectory',
    ]);
  });

  const cases: [AwsSettingName, unknown[], unknown[]][] = [
    ['accountId', ['000000000000', '123456789012'], ['12345', '1234567890123', '12345678901a', '١٢٣٤٥٦٧٨٩٠١٢', '']],
    ['region', ['eu-west-1', 'ap-southeast-12', 'usa-east-1'], ['EU-West-1', 'eu-west', 'e-west-1', 'eu-west-123', 'eu_west_1']],
    ['namePrefix', ['a', 'acme-agents', 'x'.repeat(32), '0-9'], ['', 'x'.repeat(33), 'Acme', 'acme_agents', 'acme agents']],
    [
      'permissionsBoundaryArn',
      ['arn:aws:iam::123456789012:policy/PlatformBoundary', 'arn:aws:iam::123456789012:policy/a/b'],
      ['', 'arn:aws:iam::12345:policy/x', 'arn:aws:iam::123456789012:role/x', 'arn:aws:iam::123456789012:policy/'],
    ],
    ['bootstrapQualifier', ['zelkor', 'HNB659FDS', 'a', '0123456789'], ['', '01234567890', 'zel-kor']],
    ['vpcId', ['', 'vpc-0a1b2c3d4e5f60718'], ['vpc-', 'vpc-XYZ', 'subnet-0a1b']],
    [
      'subnetIds',
      [[], ['subnet-0a1b2c3d'], ['subnet-0a1b2c3d', 'subnet-0c2d4e6f']],
      [['subnet-'], ['subnet-0a1b', 'vpc-0a1b'], ['SUBNET-0A']],
    ],
    [
      'notificationTargetArn',
      ['arn:aws:sns:eu-west-1:123456789012:platform-alarms', 'arn:aws:events:us-east-2:123456789012:event-bus/default'],
      ['', 'arn:aws:sns::123456789012:alarms', 'arn:aws:sns:eu-west-1:12345:alarms', 'arn:aws:sns:eu-west-1:123456789012:'],
    ],
    [
      'tagSet',
      [{ app: 'zelkor' }, { app: 'zelkor', team: 'a' }],
      [{}, { app: '' }, { app: ' ' }, { ' ': 'x' }, { app: 'zelkor', owner: '' }],
    ],
    ['retentionDays', [1, 30, 366], [0, 367, 1.5, Number.NaN, -1, Number.POSITIVE_INFINITY]],
    [
      'imageUri',
      [
        '',
        'registry.example/app:1',
        '123456789012.dkr.ecr.eu-west-1.amazonaws.com/zelkor/runtime:1.4.2',
        'localhost:5000/team/app:latest',
        `registry.example/app@sha256:${'a'.repeat(64)}`,
      ],
      ['app:1', 'registry.example/app', 'Registry.example/app:1', `registry.example/app@sha256:${'a'.repeat(63)}`, 'registry.example/app:'],
    ],
    ['cloudAwsDirectory', ['/data/cloud-aws', 'C:\\data\\cloud-aws'], ['', '   ']],
    [
      'triggerApiUrl',
      ['', 'https://abc.execute-api.eu-west-1.amazonaws.com/prod', 'https://abc.example'],
      [
        'http://abc.example/prod',
        'https://abc.example/prod/',
        'https://abc.example/prod?x=1',
        'https://abc.example/prod#x',
        ' https://abc.example',
        'wss://abc.example',
        'https://',
      ],
    ],
    [
      'monitorApiUrl',
      ['', 'wss://def.execute-api.eu-west-1.amazonaws.com/prod', 'wss://def.example/prod/'],
      ['ws://def.example/prod', 'https://def.example', 'wss://def.example/?token=1', 'wss://def.example#x', 'wss://def.example '],
    ],
  ];

  describe.each(cases)('%s', (name, valid, invalid) => {
    it.each(valid.map((value) => [value]))('accepts %j', (value) => {
      expect(awsFieldValidity({ ...VALID, [name]: value })[name]).toBe(true);
    });
    it.each(invalid.map((value) => [value]))('rejects %j, and only that field', (value) => {
      expect(invalidOf({ ...VALID, [name]: value })).toEqual([name]);
    });
  });

  it.each([
    ['matching Region', 'eu-west-1', 'arn:aws:kms:eu-west-1:123456789012:key/2f9a1b2c', true],
    ['another region than Region', 'eu-west-1', 'arn:aws:kms:us-east-1:123456789012:key/2f9a1b2c', false],
    ['any region while Region is empty', '', 'arn:aws:kms:us-east-1:123456789012:key/2f9a1b2c', true],
    ['empty', 'eu-west-1', '', true],
    ['not a KMS key', 'eu-west-1', 'arn:aws:kms:eu-west-1:123456789012:alias/app', false],
    ['no region', '', 'arn:aws:kms::123456789012:key/2f9a1b2c', false],
  ])('the App CMK ARN: %s', (_case, region, appCmkArn, expected) => {
    expect(awsFieldValidity({ ...VALID, region, appCmkArn }).appCmkArn).toBe(expected);
  });

  it('lists the flags in the page order', () => {
    const flags = awsFieldValidityList({ ...VALID, accountId: '1', monitorApiUrl: 'ws://x', retentionDays: 0 });
    expect(flags).toHaveLength(15);
    expect(AWS_FIELD_ORDER.filter((_name, i) => !flags[i])).toEqual(['accountId', 'retentionDays', 'monitorApiUrl']);
  });

  it.each([
    [1, '1 field needs attention'],
    [3, '3 fields need attention'],
    [0, '0 fields need attention'],
  ])('%d invalid: %s', (count, label) => {
    expect(invalidFieldsLabel(count)).toBe(label);
  });
});

describe('AWS settings file', () => {
  it('writes the required members only when nothing optional is set', () => {
    expect(buildAwsConfigFile({ ...VALID, bootstrapQualifier: '' })).toBe(fixture('cdk.context.zelkor.minimal.json'));
  });

  it('writes every optional member in its place', () => {
    const full: AwsSettings = {
      ...VALID,
      appCmkArn: 'arn:aws:kms:eu-west-1:123456789012:key/2f9a1b2c',
      vpcId: 'vpc-0a1b2c3d4e5f60718',
      subnetIds: ['subnet-0a1b2c3d', 'subnet-0c2d4e6f'],
      tagSet: { app: 'zelkor', team: 'platform' },
      retentionDays: 90,
      imageUri: '123456789012.dkr.ecr.eu-west-1.amazonaws.com/zelkor/runtime:1.4.2',
      triggerApiUrl: 'https://abc123.execute-api.eu-west-1.amazonaws.com/prod',
      monitorApiUrl: 'wss://def456.execute-api.eu-west-1.amazonaws.com/prod',
    };
    expect(buildAwsConfigFile(full)).toBe(fixture('cdk.context.zelkor.full.json'));
  });

  it.each([
    ['a VPC without subnets', { vpcId: 'vpc-0a1b' }],
    ['subnets without a VPC', { subnetIds: ['subnet-0a1b'] }],
  ])('leaves the network out for %s', (_case, change) => {
    const file = JSON.parse(buildAwsConfigFile({ ...VALID, ...change })) as Record<string, unknown>;
    expect(Object.keys(file)).not.toContain('vpc');
  });

  it('keeps a tag named like an object member as a plain tag', () => {
    const tagSet = JSON.parse('{"__proto__":"x","app":"zelkor"}') as Record<string, string>;
    const file = JSON.parse(buildAwsConfigFile({ ...VALID, tagSet })) as { costAllocationTags: object };
    expect(Object.keys(file.costAllocationTags)).toEqual(['__proto__', 'app']);
  });

  it.each([
    ['/data/cloud-aws', '/data/cloud-aws/cdk.context.zelkor.json'],
    ['/data/cloud-aws/', '/data/cloud-aws/cdk.context.zelkor.json'],
    ['C:\\data\\cloud-aws\\', 'C:\\data\\cloud-aws\\cdk.context.zelkor.json'],
    ['', null],
  ])('the file of folder %j is %j', (folder, path) => {
    expect(awsConfigFilePath(folder)).toBe(path);
  });
});
