import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RunArtifactService, downloadRunFile } from './run-artifact.service';
import { storageProviders } from './testing/storage-providers';

afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const ref = (id: string, name: string, mimeType = 'application/pdf') => ({ id, name, mimeType, sizeBytes: 3 });

describe('run files in the browser database', () => {
  it('keeps files per run, replaces one by id and lists refs oldest first', async () => {
    TestBed.configureTestingModule({ providers: [...storageProviders()] });
    const files = TestBed.inject(RunArtifactService);
    await files.put('run-a', { ref: ref('art-00000002-00000000', 'second.pdf'), nodeId: 'n', createdAt: 2, bytes: Uint8Array.of(1, 2, 3) });
    await files.put('run-a', { ref: ref('art-00000001-00000000', 'first.pdf'), nodeId: 'n', createdAt: 1, bytes: Uint8Array.of(9, 9, 9) });
    await files.put('run-a', { ref: ref('art-00000001-00000000', 'first.pdf'), nodeId: 'n', createdAt: 1, bytes: Uint8Array.of(4, 5, 6) });
    await files.put('run-b', { ref: ref('art-00000003-00000000', 'other.pdf'), nodeId: 'n', createdAt: 0, bytes: Uint8Array.of(7, 8, 9) });
    expect((await files.list('run-a')).map((r) => r.name)).toEqual(['first.pdf', 'second.pdf']);
    expect([...(await files.get('run-a', 'art-00000001-00000000'))!.bytes]).toEqual([4, 5, 6]);
    expect(await files.get('run-b', 'art-00000001-00000000')).toBeUndefined();
    await expect(files.download('run-b', 'art-00000001-00000000')).rejects.toThrow(
      'Run "run-b" holds no file art-00000001-00000000; it may have been removed with the run\'s history.',
    );
  });
});

/** The blob's bytes through FileReader, which the test DOM has where Blob.arrayBuffer is missing. */
function blobBytes(blob: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

describe('downloading a run file', () => {
  it.each([
    ['its own type', 'application/pdf', 'application/pdf'],
    ['no type', '', 'application/octet-stream'],
  ])('saves a blob of %s under the file name', async (_label, mimeType, expected) => {
    const blobs: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      blobs.push(blob as Blob);
      return 'blob:zelkor/1';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const clicked: { href: string; download: string }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download });
    });
    downloadRunFile({ ref: ref('art-00000001-00000000', 'Order report.pdf', mimeType), bytes: Uint8Array.of(37, 80, 68) });
    expect(clicked).toEqual([{ href: 'blob:zelkor/1', download: 'Order report.pdf' }]);
    expect(blobs[0]!.type).toBe(expected);
    expect(new Uint8Array(await blobBytes(blobs[0]!))).toEqual(Uint8Array.of(37, 80, 68));
    expect(document.querySelector('a[download]')).toBeNull();
  });
});
