import { SENTINEL_PREFIX } from '../aws-sentinel.logic';

/** A payload as the deploy tool frames it: sentinel lines of at most `chunkSize` base64 characters each. */
export function encodeSentinelLines(payload: string | Uint8Array, chunkSize = 4096): string[] {
  const bytes = typeof payload === 'string' ? new TextEncoder().encode(payload) : payload;
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const base64 = btoa(binary);
  const size = Math.max(4, chunkSize - (chunkSize % 4));
  const lines: string[] = [];
  for (let i = 0, seq = 0; i < base64.length || seq === 0; i += size, seq += 1) {
    lines.push(`${SENTINEL_PREFIX}${seq}:${base64.slice(i, i + size)}`);
  }
  return lines;
}

/** The runtime folder of the stored AWS settings below. */
export const AWS_TEST_FOLDER = '/data/deploy/cloud-aws';

/** AWS settings as stored under their layout keys: every required field filled, no endpoints yet. */
export const COMPLETE_AWS_LAYOUT: Readonly<Record<string, unknown>> = {
  awsAccountId: '123456789012',
  awsRegion: 'eu-west-1',
  awsNamePrefix: 'acme-agents',
  awsPermissionsBoundaryArn: 'arn:aws:iam::123456789012:policy/PlatformBoundary',
  awsBootstrapQualifier: 'zelkor',
  awsTagSet: { app: 'zelkor' },
  awsNotificationTargetArn: 'arn:aws:sns:eu-west-1:123456789012:platform-alarms',
  awsCloudAwsDirectory: AWS_TEST_FOLDER,
};
