import type { Provider } from '@angular/core';
import { DeferBlockBehavior, TestBed } from '@angular/core/testing';
import { CANVAS_DOCUMENT_STORE, SelectionService } from '../../canvas';
import { ConnectionStore } from '../../connections';
import { WorkflowService } from '../../workflow';
import { setupWorkflowTestBed } from '../../workflow/testing/workflow-fakes';
import { PropertiesForm } from '../properties-form.component';

export interface FormHarnessOptions {
  scope?: string;
  desktop?: boolean;
  providers?: Provider[];
}

/** The properties form on an in-memory workflow, with helpers to add and select a node and to type into a field. */
export async function renderPropertiesForm(options: FormHarnessOptions = {}) {
  // An editable list opens its overlay while typing; the overlay asks the media query the test DOM lacks.
  if (typeof window.matchMedia !== 'function') {
    window.matchMedia = ((query: string) => ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
      addListener: () => undefined,
      removeListener: () => undefined,
      dispatchEvent: () => false,
    })) as typeof window.matchMedia;
  }
  // The sections are deferred: their metadata resolves in compileComponents.
  TestBed.configureTestingModule({ imports: [PropertiesForm], deferBlockBehavior: DeferBlockBehavior.Playthrough });
  await TestBed.compileComponents();
  const bed = setupWorkflowTestBed({
    desktop: options.desktop,
    providers: [
      { provide: ConnectionStore, useValue: { list: async () => [] } },
      { provide: CANVAS_DOCUMENT_STORE, useExisting: WorkflowService },
      ...(options.providers ?? []),
    ],
  });
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  const selection = TestBed.inject(SelectionService);
  const fixture = TestBed.createComponent(PropertiesForm);
  fixture.componentRef.setInput('scope', options.scope ?? 'panel');
  const el = fixture.nativeElement as HTMLElement;
  const settle = async () => {
    for (let i = 0; i < 4; i++) {
      fixture.detectChanges();
      await fixture.whenStable();
    }
  };
  await settle();
  const add = async (entry: string) => {
    const node = workflow.addNodeFromCatalog(entry, { x: 0, y: 0 })!;
    selection.selectNode(node.id);
    await settle();
    return node;
  };
  const type = async (selector: string, text: string) => {
    const input = el.querySelector<HTMLInputElement | HTMLTextAreaElement>(selector)!;
    input.value = text;
    input.dispatchEvent(new Event('input'));
    await settle();
  };
  const data = (id: string) => workflow.graph().nodes.find((n) => n.id === id)!.data;
  return { bed, workflow, selection, fixture, el, settle, add, type, data };
}
