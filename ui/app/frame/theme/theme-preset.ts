import Aura from '@primeuix/themes/aura';
import { mergeThemePreset, type PaletteDef } from './theme.logic';

const PRIMARY = '{primary.color}';

/** One mapping for both colour schemes, so the schemes differ only through the tokens. */
const SCHEME = {
  formField: {
    background: 'var(--zelkor-field-bg)',
    filledBackground: 'var(--zelkor-field-bg)',
    filledHoverBackground: 'var(--zelkor-field-bg-hover)',
    filledFocusBackground: 'var(--zelkor-field-bg-focus)',
    disabledBackground: 'var(--zelkor-field-bg-disabled)',
    borderColor: 'var(--zelkor-field-border)',
    hoverBorderColor: 'var(--zelkor-field-border-hover)',
    focusBorderColor: PRIMARY,
    color: 'var(--zelkor-field-text)',
    disabledColor: 'var(--zelkor-field-text-disabled)',
    placeholderColor: 'var(--zelkor-field-placeholder)',
    floatLabelColor: 'var(--zelkor-field-placeholder)',
    floatLabelActiveColor: 'var(--zelkor-field-placeholder)',
    floatLabelFocusColor: PRIMARY,
    iconColor: 'var(--zelkor-field-icon)',
    shadow: 'var(--zelkor-field-shadow)',
  },
  content: {
    background: 'var(--zelkor-overlay-bg)',
    hoverBackground: 'var(--zelkor-hover-bg)',
    borderColor: 'var(--zelkor-overlay-border)',
  },
  overlay: {
    select: { background: 'var(--zelkor-overlay-bg)', borderColor: 'var(--zelkor-overlay-border)' },
    popover: { background: 'var(--zelkor-overlay-bg)', borderColor: 'var(--zelkor-overlay-border)' },
    modal: { background: 'var(--zelkor-overlay-bg)', borderColor: 'var(--zelkor-overlay-border)' },
  },
  list: {
    option: {
      focusBackground: 'var(--zelkor-hover-bg)',
      icon: { color: 'var(--zelkor-field-icon)', focusColor: 'var(--zelkor-text)' },
    },
  },
  navigation: {
    item: {
      focusBackground: 'var(--zelkor-hover-bg)',
      activeBackground: 'var(--zelkor-hover-bg)',
      icon: { color: 'var(--zelkor-field-icon)', focusColor: 'var(--zelkor-text)', activeColor: 'var(--zelkor-text)' },
    },
    submenuIcon: { color: 'var(--zelkor-field-icon)', focusColor: 'var(--zelkor-text)', activeColor: 'var(--zelkor-text)' },
  },
  text: {
    color: 'var(--zelkor-text)',
    hoverColor: 'var(--zelkor-text)',
    mutedColor: 'var(--zelkor-text-muted)',
    hoverMutedColor: 'var(--zelkor-text)',
  },
};

const both = <T>(scheme: T) => ({ colorScheme: { light: scheme, dark: scheme } });

const COMPONENTS = {
  checkbox: both({
    background: 'var(--zelkor-field-bg)',
    borderColor: 'var(--zelkor-control-border)',
    hoverBorderColor: 'var(--zelkor-control-border-hover)',
    focusBorderColor: PRIMARY,
  }),
  radiobutton: both({
    background: 'var(--zelkor-field-bg)',
    borderColor: 'var(--zelkor-control-border)',
    hoverBorderColor: 'var(--zelkor-control-border-hover)',
    focusBorderColor: PRIMARY,
  }),
  toggleswitch: both({ root: { background: 'var(--zelkor-switch-track)', hoverBackground: 'var(--zelkor-switch-track-hover)' } }),
  togglebutton: both({
    root: {
      background: 'var(--zelkor-segment-bg)',
      hoverBackground: 'var(--zelkor-segment-bg)',
      checkedBackground: 'var(--zelkor-segment-bg)',
      borderColor: 'transparent',
      hoverBorderColor: 'transparent',
      checkedBorderColor: 'transparent',
      color: 'var(--zelkor-text-muted)',
      hoverColor: 'var(--zelkor-text)',
      checkedColor: 'var(--zelkor-text)',
    },
    content: { checkedBackground: 'var(--zelkor-segment-selected)' },
    icon: { color: 'var(--zelkor-text-muted)', hoverColor: 'var(--zelkor-text)', checkedColor: 'var(--zelkor-text)' },
  }),
  slider: both({
    track: { background: 'var(--zelkor-control-border)' },
    handle: {
      background: 'var(--zelkor-control-border)',
      hoverBackground: 'var(--zelkor-control-border-hover)',
      content: { background: 'var(--zelkor-overlay-bg)', hoverBackground: 'var(--zelkor-overlay-bg)' },
    },
  }),
};

/** The component library's preset: the stock preset with our primary ramp, radius and token mapping. */
export function buildThemePreset(palette: PaletteDef): object {
  return mergeThemePreset(Aura as object, {
    semantic: {
      primary: { ...palette.ramp },
      formField: { borderRadius: '8px' },
      colorScheme: { light: SCHEME, dark: SCHEME },
    },
    components: COMPONENTS,
  });
}

/** Library options: dark scheme under `.app-dark`, styles in a layer after the utility framework's theme and base. */
export const THEME_OPTIONS = {
  darkModeSelector: '.app-dark',
  cssLayer: { name: 'primeng', order: 'theme, base, primeng' },
} as const;
