import { Injectable, Injector, inject } from '@angular/core';
import { PanelLayoutService } from '../../frame';
import { SettingsRegistry, type SettingDefinition, type SettingsPage } from '../../settings';
import { failure, success, type ActionArgs, type StudioAction } from '../studio-actions.logic';
import { givenText, quoted } from './action-args.logic';

export const PANEL_TAB_IDS = [
  'agents',
  'workflows',
  'runs',
  'skills',
  'connections',
  'prompt',
  'properties',
  'usage',
  'evals',
  'assistant',
  'portal',
] as const;

interface Declared {
  setting: SettingDefinition;
  page: SettingsPage;
  section: string;
}

/** The value as the confirm question shows it. */
function shownValue(value: unknown): string {
  if (value === undefined || value === null) return 'its default';
  return typeof value === 'string' ? quoted(value) : typeof value === 'object' ? JSON.stringify(value) : String(value);
}

/** The value checked against the setting's control, or the sentence that refuses it. */
export function checkedSettingValue(
  setting: SettingDefinition,
  value: unknown,
): { ok: true; value: unknown } | { ok: false; message: string } {
  const id = setting.id;
  const control = setting.control;
  if (value === undefined || value === null) return { ok: false, message: `Setting '${id}' needs a value.` };
  switch (control.type) {
    case 'toggle':
      if (typeof value === 'boolean') return { ok: true, value };
      if (value === 'true' || value === 'false') return { ok: true, value: value === 'true' };
      return { ok: false, message: `Setting '${id}' expects true or false.` };
    case 'select': {
      const options = (control.options ?? []).map((o) => o.value);
      const text = String(value);
      return options.includes(text)
        ? { ok: true, value: text }
        : { ok: false, message: `Setting '${id}' expects one of ${options.join(', ')}.` };
    }
    case 'number':
    case 'slider': {
      const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
      if (!Number.isFinite(n)) return { ok: false, message: `Setting '${id}' expects a number.` };
      if ((control.min !== undefined && n < control.min) || (control.max !== undefined && n > control.max)) {
        return { ok: false, message: `Setting '${id}' expects a number between ${control.min ?? '-'} and ${control.max ?? '-'}.` };
      }
      return { ok: true, value: n };
    }
    default:
      return { ok: true, value: typeof value === 'string' ? value : JSON.stringify(value) };
  }
}

/** Application settings, written only through the settings registry, and opening a side panel. */
@Injectable({ providedIn: 'root' })
export class SettingsActionSet {
  private readonly injector = inject(Injector);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get registry() {
    return this.injector.get(SettingsRegistry);
  }
  private get layout() {
    return this.injector.get(PanelLayoutService);
  }

  /** The settings of every section whose visibility condition holds (or that has none). */
  private declared(): Declared[] {
    const out: Declared[] = [];
    for (const page of this.registry.pages) {
      for (const section of page.sections) {
        if (section.visible && !section.visible()) continue;
        for (const setting of section.settings) out.push({ setting, page, section: section.label ?? section.id });
      }
    }
    return out;
  }

  private find(id: string | undefined): Declared | undefined {
    return id === undefined ? undefined : this.declared().find((d) => d.setting.id === id);
  }

  actions(): StudioAction[] {
    const labelOf = (a: ActionArgs) => this.find(givenText(a, 'settingId'))?.setting.label ?? 'application';
    return [
      {
        id: 'settings_read',
        label: 'Read application settings',
        description: 'Lists the declared settings with control type, allowed values and current value (never secrets).',
        surface: 'settings',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: {
          pageId: { type: 'string', description: 'Only the settings of this page.' },
          query: { type: 'string', description: 'Text to look for in id, label, description and keywords.' },
        },
        activity: () => 'Reading application settings',
        run: (a) => {
          const pageId = givenText(a, 'pageId');
          const query = (givenText(a, 'query') ?? '').toLowerCase();
          const settings = this.declared()
            .filter(({ page }) => pageId === undefined || page.id === pageId)
            .filter(({ setting: s }) => [s.id, s.label, s.description, ...s.keywords].join(' ').toLowerCase().includes(query))
            .map(({ setting: s, page, section }) => {
              const c = s.control;
              let value: unknown = null;
              try {
                value = s.get() ?? null;
              } catch {
                value = null;
              }
              return {
                id: s.id,
                label: s.label,
                description: s.description,
                page: page.id,
                section,
                control: c.type,
                ...(c.type === 'select' ? { options: (c.options ?? []).map((o) => o.value) } : {}),
                ...(c.type === 'number' || c.type === 'slider' ? { min: c.min ?? null, max: c.max ?? null } : {}),
                ...(c.type === 'button' ? {} : { value }),
              };
            });
          return success({ settings, pages: this.registry.pages.map((p) => ({ id: p.id, label: p.label })) });
        },
      },
      {
        id: 'settings_write',
        label: 'Change an application setting',
        description: 'Writes one declared setting, or runs a button setting.',
        surface: 'settings',
        access: 'write',
        risk: 'confirm',
        minLevel: 'builder',
        params: {
          settingId: { type: 'string', description: 'Id of the setting, from settings_read.', required: true },
          value: { type: 'any', description: 'The new value (not for buttons).' },
        },
        activity: (a) => `Changing the ${quoted(labelOf(a))} setting`,
        confirmSummary: (a) => {
          const found = this.find(givenText(a, 'settingId'));
          const label = found?.setting.label ?? 'application';
          if (found?.setting.control.type === 'button') return `Run ${quoted(label)} from Settings, ${found.page.label}?`;
          return `Change the ${quoted(label)} setting to ${shownValue(a['value'])}?`;
        },
        run: (a) => {
          const id = givenText(a, 'settingId');
          if (id === undefined) return failure('Missing the setting id.');
          const found = this.find(id);
          if (!found) return failure(`Setting '${id}' is not declared, so it cannot be written.`);
          const { setting } = found;
          if (setting.control.type === 'button') {
            setting.set();
            return success({ settingId: id, ran: true }, { revertable: false });
          }
          const checked = checkedSettingValue(setting, a['value']);
          if (!checked.ok) return failure(checked.message);
          setting.set(checked.value);
          return success({ settingId: id, value: checked.value }, { revertable: false });
        },
      },
      {
        id: 'navigate_panel',
        label: 'Open a panel',
        description: "Switches the side bar to a panel; only on the user's explicit request.",
        surface: 'navigation',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        params: { tabId: { type: 'string', description: 'The panel tab.', required: true, enum: PANEL_TAB_IDS } },
        activity: (a) => `Opening the ${givenText(a, 'tabId') ?? 'requested'} panel`,
        run: (a) => {
          const tabId = givenText(a, 'tabId');
          if (tabId === undefined) return failure('Missing the panel tab id.');
          if (!this.layout.allowedTabs().some((t) => t.id === tabId)) return failure(`There is no panel with the tab id '${tabId}'.`);
          this.layout.reveal(tabId);
          return success({ tabId }, { revertable: false });
        },
      },
    ];
  }
}
