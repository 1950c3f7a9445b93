import type { TerminalEntry } from '../terminal.service';

/** "HH:MM:SS" in local time. */
export function clockTime(iso: string): string {
  const d = new Date(iso);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** The lines "Copy output" puts on the clipboard. */
export function copyText(entries: readonly TerminalEntry[]): string {
  return entries.map((e) => `[${clockTime(e.timestamp)}] ${e.message}`).join('\n');
}

/** The console's width between the side panels: offsets are the widths of open sides with tabs. */
export function dockOffsets(
  left: { width: number; open: boolean },
  right: { width: number; open: boolean },
): { left: number; right: number } {
  return { left: left.open ? left.width : 0, right: right.open ? right.width : 0 };
}
