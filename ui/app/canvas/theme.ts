/** The 22 colours the canvas draws with. */
export interface CanvasTheme {
  background: string;
  nodeBody: string;
  nodeHeaderBg: string;
  nodeDivider: string;
  nodeBorder: string;
  nodeBorderSelected: string;
  nodeBorderEditing: string;
  nodeTitle: string;
  rowText: string;
  portSocketFill: string;
  toolsPort: string;
  groupLabel: string;
  wire: string;
  wireWarning: string;
  wireError: string;
  wireActive: string;
  gridDot: string;
  stateThinking: string;
  stateQueued: string;
  stateWaiting: string;
  stateDone: string;
  stateError: string;
}

/** Used until the component resolves the page's own colours. */
export const DEFAULT_CANVAS_THEME: Readonly<CanvasTheme> = {
  background: '#0b0e16',
  nodeBody: '#161b27',
  nodeHeaderBg: '#1b2130',
  nodeDivider: 'rgba(255,255,255,0.08)',
  nodeBorder: 'rgba(255,255,255,0.10)',
  nodeBorderSelected: '#60a5fa',
  nodeBorderEditing: '#a78bfa',
  nodeTitle: '#e2e8f0',
  rowText: '#94a3b8',
  portSocketFill: '#0d0e11',
  toolsPort: '#fbbf24',
  groupLabel: 'rgba(148,163,184,0.55)',
  wire: 'rgba(148,163,184,0.45)',
  wireWarning: '#f59e0b',
  wireError: '#ef4444',
  wireActive: '#818cf8',
  gridDot: 'rgba(148,163,184,0.18)',
  stateThinking: '#818cf8',
  stateQueued: '#94a3b8',
  stateWaiting: '#fbbf24',
  stateDone: '#34d399',
  stateError: '#ef4444',
};

const PRIMARY = (fallback: string) => `var(--p-primary-color, ${fallback})`;
const TEXT = (fallback: string) => `var(--zelkor-text, ${fallback})`;
const MUTED = (fallback: string) => `var(--zelkor-text-muted, ${fallback})`;

/** The CSS expression each theme colour is resolved from; the fallbacks are the defaults above. */
export const CANVAS_THEME_EXPRESSIONS: Readonly<CanvasTheme> = {
  background: 'var(--zelkor-canvas-bg, #0b0e16)',
  nodeBody: 'var(--zelkor-node-bg, #161b27)',
  nodeHeaderBg: 'var(--zelkor-node-header-bg, #1b2130)',
  portSocketFill: 'var(--zelkor-node-header-bg, #1b2130)',
  nodeDivider: 'var(--zelkor-node-divider, rgba(255,255,255,0.08))',
  nodeBorder: 'var(--zelkor-node-border, rgba(255,255,255,0.10))',
  nodeBorderSelected: 'var(--zelkor-accent-blue, #60a5fa)',
  toolsPort: 'var(--zelkor-port-tools, #fbbf24)',
  stateWaiting: 'var(--zelkor-port-tools, #fbbf24)',
  wire: 'var(--zelkor-wire-color, rgba(148,163,184,0.45))',
  wireWarning: 'var(--zelkor-accent-amber, #f59e0b)',
  wireError: 'var(--zelkor-accent-red, #ef4444)',
  stateError: 'var(--zelkor-accent-red, #ef4444)',
  gridDot: 'var(--zelkor-dot-color, rgba(148,163,184,0.18))',
  stateDone: 'var(--zelkor-accent-green, #34d399)',
  nodeBorderEditing: PRIMARY('#a78bfa'),
  wireActive: PRIMARY('#818cf8'),
  stateThinking: PRIMARY('#818cf8'),
  nodeTitle: TEXT('#e2e8f0'),
  rowText: MUTED('#94a3b8'),
  groupLabel: MUTED('rgba(148,163,184,0.55)'),
  stateQueued: MUTED('#94a3b8'),
};

/** The theme with every colour resolved through `resolve`. */
export function resolveCanvasTheme(resolve: (expression: string) => string): CanvasTheme {
  const theme = { ...DEFAULT_CANVAS_THEME };
  for (const key of Object.keys(CANVAS_THEME_EXPRESSIONS) as (keyof CanvasTheme)[]) {
    theme[key] = resolve(CANVAS_THEME_EXPRESSIONS[key]) || DEFAULT_CANVAS_THEME[key];
  }
  return theme;
}
