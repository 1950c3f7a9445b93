import { Component, signal } from '@angular/core';
import { TestBed, type ComponentFixture } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { IconButton, RowList, RowTemplate } from './row-list.component';

@Component({
  imports: [IconButton, RowList, RowTemplate],
  template: `
    <app-row-list heading="Items" addLabel="Add an item" [addTitle]="addTitle()" [addText]="addText()" [disabled]="locked()" (add)="add()">
      <ng-template [appRowOf]="rows()" let-row let-i="index" let-first="first" let-last="last">
        <div class="row" [attr.data-first]="first" [attr.data-last]="last">
          {{ i }}:{{ row }}
          <button appIconButton="trash" [label]="'Remove ' + row" (click)="remove(i)" [disabled]="locked()"></button>
        </div>
      </ng-template>
      <p class="zelkor-props__hint">Nothing yet.</p>
    </app-row-list>
  `,
})
class Host {
  readonly rows = signal<string[]>([]);
  readonly locked = signal(false);
  readonly addTitle = signal<string | undefined>(undefined);
  readonly addText = signal<string | undefined>(undefined);

  add(): void {
    this.rows.set([...this.rows(), 'new']);
  }

  remove(index: number): void {
    this.rows.set(this.rows().filter((_, i) => i !== index));
  }
}

let fixture: ComponentFixture<Host>;
const el = () => fixture.nativeElement as HTMLElement;
const addButton = () => el().querySelector<HTMLButtonElement>('.zelkor-props__subhead button')!;
const rows = () => [...el().querySelectorAll<HTMLElement>('.row')];
const hint = () => el().querySelector('.zelkor-props__hint')?.textContent;

function render(setup: (host: Host) => void = () => undefined): Host {
  fixture = TestBed.createComponent(Host);
  setup(fixture.componentInstance);
  fixture.detectChanges();
  return fixture.componentInstance;
}

afterEach(() => TestBed.resetTestingModule());

describe('app-row-list', () => {
  it.each([
    ['an icon named by its label', {}, { className: 'zelkor-props__icon-button', title: 'Add an item', text: '', icon: 'ti ti-plus' }],
    [
      'an icon whose tooltip differs from its name',
      { addTitle: 'Add one' },
      { className: 'zelkor-props__icon-button', title: 'Add one', text: '', icon: 'ti ti-plus' },
    ],
    ['a text link', { addText: 'Add an item' }, { className: 'zelkor-props__link-button', title: null, text: 'Add an item', icon: null }],
  ])('draws Add as %s under the heading', (_label, options: { addTitle?: string; addText?: string }, expected) => {
    render((host) => {
      host.addTitle.set(options.addTitle);
      host.addText.set(options.addText);
    });
    expect(el().querySelector('.zelkor-props__subhead span')!.textContent).toBe('Items');
    const button = addButton();
    expect(button.type).toBe('button');
    expect(button.className).toBe(expected.className);
    expect(button.getAttribute('title')).toBe(expected.title);
    expect(button.getAttribute('aria-label')).toBe(expected.text ? null : 'Add an item');
    expect(button.textContent!.trim()).toBe(expected.text);
    expect(button.querySelector('i')?.className ?? null).toBe(expected.icon);
  });

  it('draws a row per item with its index and ends, and the hint only while there is none', () => {
    const host = render();
    expect(rows()).toEqual([]);
    expect(hint()).toBe('Nothing yet.');
    addButton().click();
    addButton().click();
    host.rows.set(['a', 'b', 'c']);
    fixture.detectChanges();
    expect(rows().map((row) => [row.textContent!.trim(), row.dataset['first'], row.dataset['last']])).toEqual([
      ['0:a', 'true', 'false'],
      ['1:b', 'false', 'false'],
      ['2:c', 'false', 'true'],
    ]);
    expect(hint()).toBeUndefined();
    for (const row of ['a', 'b', 'c']) {
      el().querySelector<HTMLButtonElement>(`button[aria-label="Remove ${row}"]`)!.click();
      fixture.detectChanges();
    }
    expect(rows()).toEqual([]);
    expect(hint()).toBe('Nothing yet.');
  });

  it('Add grows the list; a disabled list neither adds nor removes', () => {
    const host = render();
    addButton().click();
    fixture.detectChanges();
    expect(host.rows()).toEqual(['new']);
    host.locked.set(true);
    fixture.detectChanges();
    const remove = el().querySelector<HTMLButtonElement>('button[aria-label="Remove new"]')!;
    expect([addButton().disabled, remove.disabled]).toEqual([true, true]);
    addButton().click();
    remove.click();
    fixture.detectChanges();
    expect(host.rows()).toEqual(['new']);
  });

  it('an icon button is a plain button titled and named by its label, drawing the named icon', () => {
    render((host) => host.rows.set(['x']));
    const remove = el().querySelector<HTMLButtonElement>('.row button')!;
    expect(remove.type).toBe('button');
    expect(remove.className).toBe('zelkor-props__icon-button');
    expect([remove.title, remove.getAttribute('aria-label')]).toEqual(['Remove x', 'Remove x']);
    expect(remove.querySelector('i')!.className).toBe('ti ti-trash');
    expect(remove.querySelector('i')!.getAttribute('aria-hidden')).toBe('true');
  });
});
