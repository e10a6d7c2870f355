/*
 * Theme module for extension pages that follow the application's theme
 * without the bridge's own theme operations. An ES module.
 */

export const LOCAL_THEME_EVENT = 'olv-extension-theme:changed';

const MARKER = '__olvExtensionBridge';
const TOKEN_PREFIX = '--olv-extension-';
const THEMES = ['light', 'dark', 'system'];

let current = null;
const callbacks = new Set();
let cleanup = null;

function cleanName(value) {
  return typeof value === 'string' ? value.trim().toLowerCase() : '';
}

function prefersDark() {
  try {
    return typeof window !== 'undefined' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch (e) {
    return false;
  }
}

export function normalizeThemeState(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const given = cleanName(p.theme);
  const effectiveGiven = cleanName(p.effectiveTheme);
  let effectiveTheme;
  if (effectiveGiven === 'dark' || effectiveGiven === 'light') effectiveTheme = effectiveGiven;
  else if (given === 'dark' || given === 'light') effectiveTheme = given;
  else effectiveTheme = p.systemPrefersDark === true ? 'dark' : 'light';
  const theme = THEMES.includes(given) ? given : effectiveTheme;
  const version = p.designTokenVersion == null || p.designTokenVersion === '' ? NaN : Number(p.designTokenVersion);
  const designTokens = {};
  const tokens = p.designTokens;
  if (tokens && typeof tokens === 'object' && !Array.isArray(tokens)) {
    for (const [name, value] of Object.entries(tokens)) {
      if (name.startsWith(TOKEN_PREFIX) && value != null) designTokens[name] = String(value);
    }
  }
  return {
    theme,
    effectiveTheme,
    designTokenVersion: Number.isFinite(version) ? version : 1,
    designTokens
  };
}

export function getHostTheme() {
  return current || { theme: 'light', effectiveTheme: 'light', designTokenVersion: 1, designTokens: {} };
}

export function applyHostTheme(payload) {
  const state = payload === undefined ? getHostTheme() : normalizeThemeState(payload);
  current = state;
  if (typeof document === 'undefined' || !document.documentElement) return state;
  const root = document.documentElement;
  const dark = state.effectiveTheme === 'dark';
  root.dataset.theme = state.effectiveTheme;
  root.dataset.olvExtensionTheme = state.theme;
  root.dataset.olvExtensionTokenVersion = String(state.designTokenVersion);
  const targets = document.body ? [root, document.body] : [root];
  for (const element of targets) {
    element.classList.toggle('dark', dark);
    element.classList.toggle('light', !dark);
  }
  for (const [name, value] of Object.entries(state.designTokens)) root.style.setProperty(name, value);
  return state;
}

export function onHostThemeChanged(callback) {
  if (typeof callback !== 'function') throw new Error('onHostThemeChanged requires a callback');
  callbacks.add(callback);
  callback(getHostTheme());
  return () => callbacks.delete(callback);
}

function publish(payload) {
  const state = applyHostTheme(payload);
  for (const callback of Array.from(callbacks)) {
    try {
      callback(state);
    } catch (e) {
      console.error('extension theme callback failed', e);
    }
  }
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(LOCAL_THEME_EVENT, { detail: state }));
  return state;
}

export function initHostThemeBridge(options = {}) {
  if (cleanup) return cleanup;
  if (typeof window === 'undefined') return () => {};
  if (!options || options.applyInitial !== false) {
    let fromAddress = '';
    try {
      fromAddress = cleanName(new URL(window.location.href).searchParams.get('theme'));
    } catch (e) {
      fromAddress = '';
    }
    publish({ theme: THEMES.includes(fromAddress) ? fromAddress : 'system', systemPrefersDark: prefersDark() });
  }
  let stop;
  const bridge = window.olvExtensionBridge;
  if (bridge && typeof bridge.onThemeChanged === 'function') {
    stop = bridge.onThemeChanged((state) => publish(state));
  } else {
    const listener = (event) => {
      if (event.source !== window.parent) return;
      const data = event.data;
      if (!data || typeof data !== 'object' || data[MARKER] !== true) return;
      if (data.kind === 'bridge-event' && data.event === 'theme:changed') publish(data.payload);
    };
    window.addEventListener('message', listener);
    stop = () => window.removeEventListener('message', listener);
  }
  cleanup = () => {
    stop();
    cleanup = null;
  };
  return cleanup;
}
