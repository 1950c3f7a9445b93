/** Texts of the workflows panel that depend on counts and names. */

/** "<n> workflow" or "<n> workflows". */
export function workflowCount(n: number): string {
  return `${n} ${n === 1 ? 'workflow' : 'workflows'}`;
}

/** The delete question's message; a deployed workflow also loses its cloud deployment. */
export function deleteMessage(name: string, deployed: boolean): string {
  return deployed
    ? `"${name}" will be removed from your library, and its cloud deployment will be torn down: scheduled triggers stop, any published portal goes offline immediately, and the cloud copy of its run history and usage is deleted. Open tabs keep their copy.`
    : `"${name}" will be removed from your library. Open tabs keep their copy.`;
}

/** Whether deleting asks first: always for a deployed workflow, else when the setting says so. */
export function deleteAsks(confirmSetting: boolean, deployed: boolean): boolean {
  return confirmSetting || deployed;
}

/** The note after "Restore all": missing connections (when any), then what a backup never holds. */
export function restoreNote(missingConnections: readonly string[]): string {
  const tail = 'Prompts, skills and connectors are not part of a backup.';
  return missingConnections.length > 0 ? `Reconnect ${missingConnections.join(', ')} before running them. ${tail}` : tail;
}

/** The toast after "Restore all". */
export function restoreToast(
  restored: number,
  total: number,
  missingConnections: readonly string[],
): { severity: 'success' | 'warning'; summary: string; detail: string } {
  const note = restoreNote(missingConnections);
  const failed = total - restored;
  if (failed === 0) {
    return { severity: 'success', summary: `Restored ${workflowCount(restored)}`, detail: note };
  }
  return { severity: 'warning', summary: `Restored ${restored} of ${total}`, detail: `${failed} could not be restored. ${note}` };
}
