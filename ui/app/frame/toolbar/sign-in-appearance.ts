/** The hosted sign-in widgets' colours for a theme mode. */
export function signInAppearance(dark: boolean, swatch: { panel: string; canvas: string; text: string }) {
  const hover = dark ? 'rgba(255,255,255,0.06)' : 'rgba(0,0,0,0.04)';
  const border = dark ? 'rgba(255,255,255,0.08)' : 'rgba(0,0,0,0.10)';
  return {
    dark,
    variables: {
      colorBackground: dark ? swatch.panel : '#ffffff',
      colorHoverBackground: hover,
      colorInputBackground: dark ? swatch.canvas : '#f7f8fa',
      colorInputText: swatch.text,
      colorText: swatch.text,
      colorTextSecondary: dark ? 'rgba(230,230,230,0.6)' : 'rgba(26,26,26,0.6)',
      colorBorder: border,
      colorPrimary: dark ? '#878fa3' : '#67708a',
      colorTextOnPrimary: '#ffffff',
      borderRadius: '0.5rem',
      fontFamily: 'ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif',
    },
    ...(dark
      ? {
          elements: {
            socialButtons: { background: swatch.canvas, borderColor: border, color: swatch.text, hoverBackground: hover },
            userButtonPopoverActions: { color: swatch.text, hoverBackground: hover },
          },
        }
      : {}),
  };
}
