/** What the save-or-discard questions say when unsaved documents would close. No Angular, no DOM. */

/** The three-way question's title and buttons: Save is the alternate answer, Discard the confirming one. */
export const UNSAVED_QUESTION = {
  title: 'Unsaved changes',
  alternateLabel: 'Save',
  confirmLabel: 'Discard',
  cancelLabel: 'Cancel',
  tone: 'danger',
} as const;

/** Names listed in the window's question; more are counted. */
const LISTED_NAMES = 3;

const quoted = (name: string) => `"${name}"`;

export function closeTabMessage(name: string): string {
  return `${quoted(name)} has unsaved changes. Save before closing?`;
}

/** The question before the window closes with these unsaved documents (at least one). */
export function closeWindowMessage(names: readonly string[]): string {
  if (names.length === 1) return `${quoted(names[0]!)} has unsaved changes. Save before quitting?`;
  const listed = names.slice(0, LISTED_NAMES).map(quoted);
  const rest = names.length - listed.length;
  const list = rest > 0 ? `${listed.join(', ')} and ${rest} more` : `${listed.slice(0, -1).join(', ')} and ${listed.at(-1)}`;
  return `${names.length} workflows have unsaved changes: ${list}. Save them before quitting?`;
}
