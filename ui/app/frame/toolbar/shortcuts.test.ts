import { describe, expect, it } from 'vitest';
import { detectMac, keepsDefault, shortcutDisplay, shortcutFor, type KeyPress } from './shortcuts.logic';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const ctrl = { ctrlKey: true };
const meta = { metaKey: true };
const idle = { typing: false, dialogOpen: false };
const typing = { typing: true, dialogOpen: false };

describe('shortcutFor', () => {
  it.each([
    ['Shift+F5', press('F5', { shiftKey: true }), 'stop'],
    ['F5', press('F5'), 'runOrResume'],
    ['Ctrl+F5', press('F5', ctrl), null],
    ['F6', press('F6'), 'pauseOrResume'],
    ['Shift+F6', press('F6', { shiftKey: true }), null],
    ['F10', press('F10'), 'step'],
    ['Ctrl+S', press('s', ctrl), 'save'],
    ['Cmd+S', press('s', meta), 'save'],
    ['Ctrl+Shift+S', press('S', { ...ctrl, shiftKey: true }), null],
    ['Ctrl+N', press('n', ctrl), 'newWorkflow'],
    ['Ctrl+P', press('P', ctrl), 'togglePalette'],
    ['Ctrl+Z', press('z', ctrl), 'undo'],
    ['Ctrl+Y', press('y', ctrl), 'redo'],
    ['Ctrl+Shift+Z', press('Z', { ...ctrl, shiftKey: true }), 'redo'],
    ['Ctrl+X', press('x', ctrl), 'cut'],
    ['Ctrl+C', press('c', ctrl), 'copy'],
    ['Ctrl+V', press('v', ctrl), 'paste'],
    ['Ctrl+A', press('a', ctrl), 'selectAll'],
    ['Escape', press('Escape'), 'deselect'],
    ['Alt+Escape', press('Escape', { altKey: true }), null],
    ['Ctrl+=', press('=', ctrl), 'zoomIn'],
    ['Ctrl+-', press('-', ctrl), 'zoomOut'],
    ['Ctrl+0', press('0', ctrl), 'zoomReset'],
    ['Ctrl+Shift+F', press('F', { ...ctrl, shiftKey: true }), 'zoomFit'],
    ['Ctrl+Shift+L', press('L', { ...ctrl, shiftKey: true }), 'arrange'],
    ['Ctrl+B', press('b', ctrl), 'toggleLeft'],
    ['Ctrl+Shift+B', press('B', { ...ctrl, shiftKey: true }), 'toggleRight'],
    ['Ctrl+Shift+E', press('E', { ...ctrl, shiftKey: true }), 'expandPanel'],
    ['Ctrl+`', press('`', ctrl), 'toggleConsole'],
    ['Ctrl+Shift+` (~)', press('~', { ...ctrl, shiftKey: true, code: 'Backquote' }), 'toggleConsole'],
    ['Ctrl+,', press(',', ctrl), 'openSettings'],
    ['Ctrl+G', press('g', ctrl), 'toggleGrid'],
    ['Alt+G', press('g', { altKey: true }), 'toggleGridSnap'],
    ['Alt+G on a Mac keyboard', press('©', { altKey: true, code: 'KeyG' }), 'toggleGridSnap'],
    ['Ctrl+Alt+G', press('g', { altKey: true, ...ctrl }), 'toggleGrid'],
    ['plain s', press('s'), null],
    ['Ctrl+R', press('r', ctrl), null],
  ] as const)('%s gives %s', (_label, key, action) => {
    expect(shortcutFor(key, idle)).toBe(action);
  });

  it.each([
    ['Ctrl+S', press('s', ctrl), 'save'],
    ['Ctrl+N', press('n', ctrl), 'newWorkflow'],
    ['Ctrl+B', press('b', ctrl), 'toggleLeft'],
    ['Ctrl+G', press('g', ctrl), 'toggleGrid'],
    ['Ctrl+`', press('`', ctrl), 'toggleConsole'],
    ['Ctrl+=', press('=', ctrl), 'zoomIn'],
    ['Ctrl+Z', press('z', ctrl), null],
    ['Ctrl+C', press('c', ctrl), null],
    ['Ctrl+V', press('v', ctrl), null],
    ['Ctrl+X', press('x', ctrl), null],
    ['Ctrl+A', press('a', ctrl), null],
    ['Ctrl+Shift+Z', press('Z', { ...ctrl, shiftKey: true }), null],
    ['Escape', press('Escape'), null],
  ] as const)('while typing, %s gives %s', (_label, key, action) => {
    expect(shortcutFor(key, typing)).toBe(action);
  });

  it('Escape with a dialog open leaves the selection alone', () => {
    expect(shortcutFor(press('Escape'), { typing: false, dialogOpen: true })).toBeNull();
  });

  it('only Escape keeps its browser default', () => {
    expect(keepsDefault('deselect')).toBe(true);
    expect(keepsDefault('save')).toBe(false);
  });
});

describe('shortcut display', () => {
  it.each([
    ['Ctrl+S', true, { commandIcon: true, text: 'S' }],
    ['Ctrl+Shift+L', true, { commandIcon: true, text: 'Shift+L' }],
    ['Alt+G', true, { commandIcon: false, text: 'Alt+G' }],
    ['Esc', true, { commandIcon: false, text: 'Esc' }],
    ['Ctrl+S', false, { commandIcon: false, text: 'Ctrl+S' }],
  ] as const)('%s on a Mac=%s', (text, mac, shown) => expect(shortcutDisplay(text, mac)).toEqual(shown));

  it.each([
    ['MacIntel', '', true],
    ['', 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', true],
    ['Linux x86_64', 'Mozilla/5.0 (Macintosh)', false],
    ['Win32', '', false],
  ])('platform %j / agent %j is a Mac: %s', (platform, agent, mac) => expect(detectMac(platform, agent)).toBe(mac));
});
