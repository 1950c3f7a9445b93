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
