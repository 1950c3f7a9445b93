/** The name of one counter of a keyed family: "panel.opened:runs", "error:storage". */
export function counterName(family: string, detail: string): string {
  return `${family}:${detail}`;
}
