/** The variables editor's rules: new names, what a type change resets to, and how typed text is stored. */
import { UNNAMED_VARIABLE, validateVariables, type VariableType, type WorkflowVariable } from '../workflow/logic';

export const VARIABLE_TYPE_OPTIONS: readonly { value: VariableType; label: string }[] = [
  { value: 'text', label: 'Text' },
  { value: 'markdown', label: 'Markdown' },
  { value: 'number', label: 'Number' },
  { value: 'boolean', label: 'Yes / no' },
  { value: 'list', label: 'List' },
];

/** The value a variable gets when its type changes. */
export function resetValue(type: VariableType): WorkflowVariable['value'] {
  switch (type) {
    case 'number':
      return 0;
    case 'boolean':
      return false;
    case 'list':
      return [];
    default:
      return '';
  }
}

/** The list with one more text variable, named "variable<n>" with the first free n from the count + 1. */
export function withNewVariable(variables: readonly WorkflowVariable[]): WorkflowVariable[] {
  const taken = new Set(variables.map((v) => v.name));
  let n = variables.length + 1;
  while (taken.has(`variable${n}`)) n++;
  return [...variables, { name: `variable${n}`, type: 'text', value: '' }];
}

/** What typing into a value editor stores. */
export function typedValue(type: VariableType, text: string): WorkflowVariable['value'] {
  switch (type) {
    case 'number': {
      // Text that is not a number is kept as typed, so the variable rules can name it.
      const trimmed = text.trim();
      const value = Number(trimmed);
      return trimmed !== '' && Number.isFinite(value) ? value : trimmed;
    }
    case 'list':
      return text
        .split('\n')
        .map((line) => line.trim())
        .filter((line) => line !== '');
    default:
      return text;
  }
}

/** A value shown as text: lists joined by ", " in one-line fields, by line feeds in the list editor. */
export function valueText(value: unknown, multiline = false): string {
  if (Array.isArray(value)) return value.map(String).join(multiline ? '\n' : ', ');
  return value === undefined || value === null ? '' : String(value);
}

/** Issues of the list by the variable they are filed under: its trimmed name, or "(unnamed)". */
export function issuesByName(variables: readonly WorkflowVariable[]): ReadonlyMap<string, string[]> {
  const byName = new Map<string, string[]>();
  for (const finding of validateVariables(variables)) {
    const list = byName.get(finding.name) ?? [];
    list.push(finding.message);
    byName.set(finding.name, list);
  }
  return byName;
}

export function issueName(variable: WorkflowVariable): string {
  const name = typeof variable.name === 'string' ? variable.name.trim() : '';
  return name === '' ? UNNAMED_VARIABLE : name;
}

/** What the settings get: an empty list is no list. */
export function storedVariables(variables: readonly WorkflowVariable[]): WorkflowVariable[] | undefined {
  return variables.length === 0 ? undefined : [...variables];
}
