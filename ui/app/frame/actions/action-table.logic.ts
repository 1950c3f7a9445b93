/** The action table: registration checks and what each place draws. No Angular, no DOM. */
import type { ShortcutAction } from '../toolbar/shortcuts.logic';
import {
  NOT_AVAILABLE,
  SEPARATOR,
  type ActionPlace,
  type AnyAppAction,
  type AppAction,
  type BarButton,
  type BarPlace,
  type Live,
  type MenuEntry,
  type Placement,
} from './action.types';

/** The table with `added` appended; a second action with a taken id or shortcut key is refused. */
export function addActions(table: readonly AnyAppAction[], added: readonly AnyAppAction[]): readonly AnyAppAction[] {
  const next = [...table];
  for (const action of added) {
    if (next.some((a) => a.id === action.id)) throw new Error(`The action "${action.id}" is registered twice.`);
    const holder = action.key ? next.find((a) => a.key === action.key) : undefined;
    if (holder) throw new Error(`The key "${action.key}" runs "${holder.id}" already, so "${action.id}" cannot take it.`);
    next.push(action);
  }
  return next;
}

/** The action the shortcut table's key runs, or null when no feature registered one. */
export function actionForKey(table: readonly AnyAppAction[], key: ShortcutAction): AppAction | null {
  return (table.find((a) => a.key === key) as AppAction | undefined) ?? null;
}

interface Placed {
  readonly action: AppAction<unknown>;
  readonly placement: Placement;
}

// Every place's actions in drawing order, made once per table: the menus and their submenus are drawn from the
// same table many times, and scanning all of it for each place was the toolbar's largest start-up cost.
// Tables are never changed in place (a registration makes a new one), so one index per table holds.
const placesOfTable = new WeakMap<readonly AnyAppAction[], ReadonlyMap<ActionPlace, readonly Placed[]>>();

function placesOf(table: readonly AnyAppAction[]): ReadonlyMap<ActionPlace, readonly Placed[]> {
  let places = placesOfTable.get(table);
  if (places) return places;
  const index = new Map<ActionPlace, Placed[]>();
  for (const action of table as readonly AppAction<unknown>[]) {
    for (const placement of action.placements ?? []) {
      const list = index.get(placement.place);
      if (list) list.push({ action, placement });
      else index.set(placement.place, [{ action, placement }]);
    }
  }
  for (const list of index.values()) {
    list.sort((a, b) => a.placement.group - b.placement.group || a.placement.order - b.placement.order);
  }
  places = index;
  placesOfTable.set(table, places);
  return places;
}

/** The actions placed at `place` that are shown for the target, by group then order (ties keep registration order). */
function placedAt(table: readonly AnyAppAction[], place: ActionPlace, target: unknown): Placed[] {
  return (placesOf(table).get(place) ?? []).filter(({ action }) => action.visible?.(target) ?? true);
}

function read<T>(value: Live<T, unknown>, target: unknown): T {
  return typeof value === 'function' ? (value as (target: unknown) => T)(target) : value;
}

/** Splits placed actions into their groups, leaving out groups that draw nothing. */
function groups<T>(placed: readonly Placed[], draw: (item: Placed) => readonly T[]): T[][] {
  const out: T[][] = [];
  let group: number | null = null;
  for (const item of placed) {
    const drawn = draw(item);
    if (drawn.length === 0) continue;
    if (group !== item.placement.group || out.length === 0) out.push([]);
    group = item.placement.group;
    out[out.length - 1].push(...drawn);
  }
  return out;
}

function entryOf(table: readonly AnyAppAction[], action: AppAction<unknown>, target: unknown): MenuEntry {
  const unavailable = action.available === false;
  const run = action.run;
  return {
    label: read(action.label, target),
    icon: action.icon === undefined ? undefined : read(action.icon, target),
    shortcut: action.shortcut,
    disabled: unavailable || !(action.enabled?.(target) ?? true),
    ...(unavailable ? { title: NOT_AVAILABLE } : {}),
    run: run && (() => run(target)),
    items: action.submenu ? menuEntries(table, action.submenu) : action.items?.(target),
  };
}

/** The entries drawn at a menu place (a target for the tab places), with a separator between groups. */
export function menuEntries(table: readonly AnyAppAction[], place: ActionPlace, target?: unknown): MenuEntry[] {
  const drawn = groups(placedAt(table, place, target), ({ action }) =>
    action.entries ? action.entries(target) : [entryOf(table, action, target)],
  );
  return drawn.flatMap((group, i) => (i === 0 ? group : [SEPARATOR, ...group]));
}

/** The buttons of a toolbar group place, split where a divider goes. */
export function barButtons(table: readonly AnyAppAction[], place: BarPlace): BarButton[][] {
  return groups(placedAt(table, place, undefined), ({ action }): BarButton[] => {
    const unavailable = action.available === false;
    const run = action.run;
    return [
      {
        id: action.id,
        label: read(action.label, undefined),
        icon: action.icon === undefined ? '' : read(action.icon, undefined),
        title: unavailable ? NOT_AVAILABLE : (action.title?.(undefined) ?? null),
        disabled: unavailable || !(action.enabled?.(undefined) ?? true),
        tone: action.tone?.(undefined) ?? null,
        checked: action.checked?.(undefined) ?? null,
        run: () => run?.(undefined),
        component: action.component ?? null,
      },
    ];
  });
}
