import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeHostBridge, provideFakeHostBridge } from '../../shell/testing';
import { ConfirmDialogService, type ConfirmChoice } from '../confirm/confirm-dialog.service';
import { DocumentCloser, OPEN_DOCUMENTS, type OpenDocument, type OpenDocuments } from './open-documents';
import { closeTabMessage, closeWindowMessage } from './unsaved-question.logic';
import { WindowCloseGuard } from './window-close.service';

/** Open documents in memory; `save` answers from `saves` (true when not listed) and records the order. */
class MemoryDocuments implements OpenDocuments {
  readonly docs = signal<readonly OpenDocument[]>([]);
  readonly documents = this.docs.asReadonly();
  readonly activeDocId = signal<string | null>(null);
  readonly saved: string[] = [];
  readonly saves = new Map<string, boolean>();
  open = (docId: string) => this.activeDocId.set(docId);
  create = () => undefined;
  close = (docId: string) => this.docs.update((docs) => docs.filter((d) => d.docId !== docId));
  reorder = () => undefined;
  save = async (docId: string) => {
    this.saved.push(docId);
    return this.saves.get(docId) ?? true;
  };
}

const doc = (docId: string, name: string, dirty: boolean): OpenDocument => ({ docId, name, dirty });

function setup(options: { desktop: boolean; docs: readonly OpenDocument[] }) {
  const documents = new MemoryDocuments();
  documents.docs.set(options.docs);
  const host = new FakeHostBridge({ isDesktop: options.desktop });
  TestBed.configureTestingModule({ providers: [provideFakeHostBridge(host), { provide: OPEN_DOCUMENTS, useValue: documents }] });
  return { documents, host, closer: TestBed.inject(DocumentCloser), confirm: TestBed.inject(ConfirmDialogService) };
}

afterEach(() => TestBed.resetTestingModule());

describe('unsaved questions', () => {
  it.each([
    [['Plan'], '"Plan" has unsaved changes. Save before quitting?'],
    [['Plan', 'Triage'], '2 workflows have unsaved changes: "Plan" and "Triage". Save them before quitting?'],
    [['A', 'B', 'C'], '3 workflows have unsaved changes: "A", "B" and "C". Save them before quitting?'],
    [['A', 'B', 'C', 'D', 'E'], '5 workflows have unsaved changes: "A", "B", "C" and 2 more. Save them before quitting?'],
  ])('closing the window with %j asks: %s', (names, message) => expect(closeWindowMessage(names)).toBe(message));

  it('closing a tab names its document', () => {
    expect(closeTabMessage('Plan')).toBe('"Plan" has unsaved changes. Save before closing?');
  });
});

describe('closing the window', () => {
  it('closes at once, asking nothing, when every document is saved', () => {
    const { closer, confirm } = setup({ desktop: true, docs: [doc('d1', 'Plan', false)] });
    expect(closer.closeWindow()).toBe(true);
    expect(confirm.active()).toBeNull();
  });

  it.each<[string, ConfirmChoice, Map<string, boolean>, boolean, string[]]>([
    ['Cancel keeps the window', 'cancel', new Map(), false, []],
    ['Discard closes it and saves nothing', 'confirm', new Map(), true, []],
    ['Save saves every unsaved document in tab order, then closes', 'alternate', new Map(), true, ['d1', 'd3']],
    ['Save keeps the window when one is not saved, and stops there', 'alternate', new Map([['d1', false]]), false, ['d1']],
  ])('one question for every unsaved document: %s', async (_label, answer, saves, mayClose, saved) => {
    const { closer, confirm, documents } = setup({
      desktop: true,
      docs: [doc('d1', 'Plan', true), doc('d2', 'Clean', false), doc('d3', 'Triage', true)],
    });
    for (const [id, ok] of saves) documents.saves.set(id, ok);
    const closing = closer.closeWindow();
    expect(confirm.active()).toMatchObject({
      title: 'Unsaved changes',
      message: '2 workflows have unsaved changes: "Plan" and "Triage". Save them before quitting?',
      alternateLabel: 'Save',
      confirmLabel: 'Discard',
      cancelLabel: 'Cancel',
      tone: 'danger',
    });
    confirm.close(answer);
    expect(await closing).toBe(mayClose);
    expect(documents.saved).toEqual(saved);
    expect(documents.documents()).toHaveLength(3);
  });
});

describe('window close guard', () => {
  it('in the desktop app the host hears the question\u2019s answer before its window closes', async () => {
    const { host, confirm } = setup({ desktop: true, docs: [doc('d1', 'Plan', true)] });
    expect(host.requestClose()).toBe(true);
    TestBed.inject(WindowCloseGuard).install();
    await Promise.resolve();
    const answer = host.requestClose();
    expect(confirm.active()?.message).toBe('"Plan" has unsaved changes. Save before quitting?');
    confirm.cancel();
    expect(await answer).toBe(false);
  });

  it('in a browser the leave-page prompt shows only while something is unsaved, until the page goes', () => {
    const { documents } = setup({ desktop: false, docs: [doc('d1', 'Plan', true)] });
    TestBed.inject(WindowCloseGuard).install();
    const leave = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(leave()).toBe(true);
    documents.docs.set([doc('d1', 'Plan', false)]);
    expect(leave()).toBe(false);
    documents.docs.set([doc('d1', 'Plan', true)]);
    TestBed.resetTestingModule();
    expect(leave()).toBe(false);
  });
});
