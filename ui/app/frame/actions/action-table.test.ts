import { describe, expect, it } from 'vitest';
import { actionForKey, addActions, barButtons, menuEntries } from './action-table.logic';
import type { AnyAppAction, AppAction, MenuEntry, Placement } from './action.types';

const at = (place: Placement['place'], group: number, order: number): Placement[] => [{ place, group, order }];
const action = (id: string, extra: Partial<AppAction> = {}): AnyAppAction => ({ id, label: id, ...extra });
const shown = (entries: readonly MenuEntry[]) => entries.map((e) => (e.separator ? '—' : e.label));

describe('action table registration', () => {
  it.each([
    ['a taken id', [action('file.save')], [action('file.save')], 'The action "file.save" is registered twice.'],
    ['an id twice in one batch', [], [action('a'), action('a')], 'The action "a" is registered twice.'],
    [
      'a taken key',
      [action('workflow.save', { key: 'save' })],
      [action('other.save', { key: 'save' })],
      'The key "save" runs "workflow.save" already, so "other.save" cannot take it.',
    ],
  ])('refuses %s', (_label, table, added, message) => {
    expect(() => addActions(table, added)).toThrow(message);
  });

  it('appends without touching the table it was given', () => {
    const table = [action('a')];
    expect(addActions(table, [action('b')]).map((a) => a.id)).toEqual(['a', 'b']);
    expect(table.map((a) => a.id)).toEqual(['a']);
  });

  it('finds the action of a shortcut-table key, or none', () => {
    const table = addActions([], [action('canvas.undo', { key: 'undo' }), action('canvas.redo', { key: 'redo' })]);
    expect(actionForKey(table, 'redo')?.id).toBe('canvas.redo');
    expect(actionForKey(table, 'save')).toBeNull();
  });
});

describe('menu entries', () => {
  it('sorts by group then order whatever the registration order, with one separator between groups', () => {
    const table = [
      action('export', { placements: at('file', 50, 20) }),
      action('new', { placements: at('file', 10, 10) }),
      action('import', { placements: at('file', 50, 10) }),
      action('open', { placements: at('file', 10, 20) }),
      action('elsewhere', { placements: at('edit', 10, 10) }),
    ];
    expect(shown(menuEntries(table, 'file'))).toEqual(['new', 'open', '—', 'import', 'export']);
  });

  it('keeps registration order between equal places, and draws one action at each of its placements', () => {
    const table = [
      action('first', { placements: at('view', 10, 10) }),
      action('second', { placements: at('view', 10, 10) }),
      action('fit', { placements: [...at('arrange', 20, 10), ...at('view', 20, 10)] }),
    ];
    expect(shown(menuEntries(table, 'view'))).toEqual(['first', 'second', '—', 'fit']);
    expect(shown(menuEntries(table, 'arrange'))).toEqual(['fit']);
  });

  it('leaves out hidden entries, and the separator of a group with none shown', () => {
    const table = [
      action('a', { placements: at('file', 10, 10) }),
      action('hidden', { visible: () => false, placements: at('file', 20, 10) }),
      action('b', { placements: at('file', 30, 10) }),
      action('empty', { entries: () => [], placements: at('file', 40, 10) }),
    ];
    expect(shown(menuEntries(table, 'file'))).toEqual(['a', '—', 'b']);
  });

  it.each<[string, Partial<AppAction>, Pick<MenuEntry, 'disabled' | 'title'>]>([
    ['enabled by default', {}, { disabled: false, title: undefined }],
    ['disabled while its rule says so', { enabled: () => false }, { disabled: true, title: undefined }],
    ['disabled with "Not available yet" while a placeholder', { available: false }, { disabled: true, title: 'Not available yet' }],
    [
      'a placeholder stays disabled though its rule allows it',
      { available: false, enabled: () => true },
      { disabled: true, title: 'Not available yet' },
    ],
  ])('an entry is %s', (_label, extra, drawn) => {
    const [entry] = menuEntries([action('x', { ...extra, placements: at('edit', 10, 10) })], 'edit');
    expect({ disabled: entry.disabled, title: entry.title }).toEqual(drawn);
  });

  it('reads live labels and icons each time, and runs the action', () => {
    let on = false;
    const runs: string[] = [];
    const table = [
      action('grid', {
        label: () => (on ? 'Hide Grid' : 'Show Grid'),
        icon: 'ti ti-grid-4x4',
        shortcut: 'Ctrl+G',
        run: () => runs.push('grid'),
        placements: at('view', 10, 10),
      }),
    ];
    expect(menuEntries(table, 'view')[0]).toMatchObject({ label: 'Show Grid', icon: 'ti ti-grid-4x4', shortcut: 'Ctrl+G' });
    on = true;
    const [entry] = menuEntries(table, 'view');
    expect(entry.label).toBe('Hide Grid');
    entry.run!();
    expect(runs).toEqual(['grid']);
  });

  it('opens a sub-menu of the entries registered for its place, a list of data, or a run drawn in place', () => {
    const table = [
      action('prefs', { submenu: 'preferences', placements: at('file', 40, 10) }),
      action('sign-in', { placements: at('preferences', 10, 20) }),
      action('settings', { placements: at('preferences', 10, 10) }),
      action('open', { items: () => [{ label: 'Plan' }], placements: at('file', 10, 10) }),
      action('tabs', { entries: () => [{ label: 'Agents' }, { separator: true }, { label: 'Prompt' }], placements: at('window', 10, 10) }),
      action('reset', { placements: at('window', 20, 10) }),
    ];
    const file = menuEntries(table, 'file');
    expect(shown(file)).toEqual(['open', '—', 'prefs']);
    expect(shown(file[0].items!)).toEqual(['Plan']);
    expect(shown(file[2].items!)).toEqual(['settings', 'sign-in']);
    expect(shown(menuEntries(table, 'window'))).toEqual(['Agents', '—', 'Prompt', '—', 'reset']);
  });

  it('gives a tab place its target', () => {
    const ran: string[] = [];
    const close: AppAction<{ id: string; pinned: boolean }> = {
      id: 'tab.close',
      label: (tab) => `Close ${tab.id}`,
      enabled: (tab) => !tab.pinned,
      run: (tab) => ran.push(tab.id),
      placements: at('panel-tab', 10, 10),
    };
    const [entry] = menuEntries([close], 'panel-tab', { id: 'runs', pinned: true });
    expect(entry).toMatchObject({ label: 'Close runs', disabled: true });
    entry.run!();
    expect(ran).toEqual(['runs']);
  });
});

describe('bar buttons', () => {
  it('groups the buttons of a bar and draws their state', () => {
    const table = [
      action('step', { icon: 'ti ti-step', enabled: () => false, title: () => 'Step (F10)', placements: at('run-controls', 20, 20) }),
      action('reset', { icon: 'ti ti-refresh', placements: at('run-controls', 10, 10) }),
      action('run', { icon: 'ti ti-stop', tone: () => 'danger', title: () => 'Stop', placements: at('run-controls', 20, 10) }),
      action('portal', { visible: () => false, placements: at('run-controls', 30, 10) }),
      action('snap', { available: false, checked: () => false, title: () => 'Enable', placements: at('toolbar-end', 10, 10) }),
    ];
    const groups = barButtons(table, 'run-controls');
    expect(groups.map((g) => g.map((b) => b.id))).toEqual([['reset'], ['run', 'step']]);
    expect(groups[1]).toMatchObject([
      { label: 'run', icon: 'ti ti-stop', title: 'Stop', disabled: false, tone: 'danger', checked: null },
      { label: 'step', title: 'Step (F10)', disabled: true, tone: null },
    ]);
    expect(barButtons(table, 'toolbar-end')[0][0]).toMatchObject({ disabled: true, title: 'Not available yet', checked: false });
  });

  it('hands a feature control to the bar in place of a button, in its own group', () => {
    class Control {}
    const table = [
      action('snap', { placements: at('toolbar-end', 20, 10) }),
      action('bell', { component: Control, placements: at('toolbar-end', 30, 10) }),
    ];
    expect(barButtons(table, 'toolbar-end').map((g) => g.map((b) => [b.id, b.component]))).toEqual([[['snap', null]], [['bell', Control]]]);
  });
});
