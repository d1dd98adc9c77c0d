import { STORAGE_KEYS } from '../foundation/storage_keys.js';
import { read_stored, write_stored } from '../foundation/local_storage.js';

/** The page's languages, in the order of every language select. */
export const LOCALES = Object.freeze([
  { code: 'zh-CN', label: '简体中文' },
  { code: 'en-US', label: 'English' },
  { code: 'ja-JP', label: '日本語' },
  { code: 'de-DE', label: 'Deutsch' },
  { code: 'fr-FR', label: 'Français' },
  { code: 'es-ES', label: 'Español' },
]);

export const SOURCE_LOCALE = 'zh-CN';
export const FALLBACK_LOCALE = 'en-US';

const LOCALE_CODES = LOCALES.map((locale) => locale.code);

const LANGUAGE_PREFIXES = [
  ['zh', 'zh-CN'],
  ['ja', 'ja-JP'],
  ['de', 'de-DE'],
  ['fr', 'fr-FR'],
  ['es', 'es-ES'],
];

/** One of the six codes for any language text; English when nothing fits. */
export function resolve_locale(text) {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  if (LOCALE_CODES.includes(trimmed)) return trimmed;
  const lower = trimmed.toLowerCase();
  for (const [prefix, code] of LANGUAGE_PREFIXES) {
    if (lower.startsWith(prefix)) return code;
  }
  return FALLBACK_LOCALE;
}

/** The stored locale when there is one, else the web view's language. */
export function initial_locale(system_language = globalThis.navigator?.language) {
  const stored = read_stored(STORAGE_KEYS.locale);
  return resolve_locale(stored !== null ? stored : system_language);
}

/** Stores the locale and makes it the document's language. */
export function set_locale(code, doc = globalThis.document) {
  write_stored(STORAGE_KEYS.locale, code);
  if (doc?.documentElement) doc.documentElement.lang = code;
}
