import { describe, expect, test } from 'vitest';
import { PHRASE_TABLES, TRANSLATED_LOCALES, phrase_map } from './phrase_tables.js';
import { translate_text } from './translate.js';
import {
  KEYS_OF_ENGLISH_ONLY,
  KEYS_OF_EVERY_LOCALE,
  WHOLE_TEXT_KEYS_OF_ENGLISH_ONLY,
  WHOLE_TEXT_KEYS_OF_EVERY_LOCALE,
} from '../../test_support/translated_keys.fixture.js';

const sorted = (keys) => [...keys].sort();

describe('phrase tables', () => {
  test('en-US translates exactly its 293 phrases and the whole texts', () => {
    expect(sorted(phrase_map('en-US').keys())).toEqual(sorted([
      ...KEYS_OF_EVERY_LOCALE, ...KEYS_OF_ENGLISH_ONLY, ...WHOLE_TEXT_KEYS_OF_EVERY_LOCALE, ...WHOLE_TEXT_KEYS_OF_ENGLISH_ONLY,
    ]));
  });

  test.each(['ja-JP', 'de-DE', 'fr-FR', 'es-ES'])('%s translates exactly the 144 shared phrases and the shared whole texts', (locale) => {
    expect(sorted(phrase_map(locale).keys())).toEqual(sorted([...KEYS_OF_EVERY_LOCALE, ...WHOLE_TEXT_KEYS_OF_EVERY_LOCALE]));
  });

  // Phrases of equal length are replaced in merged order, so that order is
  // part of what the tables define.
  test.each(TRANSLATED_LOCALES)('%s keeps the phrases in the order the tables first name them', (locale) => {
    const keys = [...phrase_map(locale).keys()];
    const shared = new Set(KEYS_OF_EVERY_LOCALE);
    const english = new Set(KEYS_OF_ENGLISH_ONLY);
    expect(keys.filter((key) => shared.has(key))).toEqual(KEYS_OF_EVERY_LOCALE);
    expect(keys.filter((key) => english.has(key))).toEqual(locale === 'en-US' ? KEYS_OF_ENGLISH_ONLY : []);
  });

  test('zh-CN has no entries', () => {
    expect(phrase_map('zh-CN').size).toBe(0);
  });

  test('every row is a phrase with either English alone or all five translations', () => {
    for (const table of PHRASE_TABLES) {
      for (const row of table) {
        expect([2, 6], JSON.stringify(row)).toContain(row.length);
        for (const text of row) expect(text.trim(), JSON.stringify(row)).not.toBe('');
      }
    }
  });

  // Phrases are replaced one after another, so a translation that contained a
  // phrase of the same locale would be translated a second time.
  test.each(TRANSLATED_LOCALES)('no %s translation contains a phrase of its locale', (locale) => {
    const map = phrase_map(locale);
    const clashes = [];
    for (const [key, translation] of map) {
      for (const other of map.keys()) {
        if (translation.includes(other)) clashes.push(`${key} -> ${translation} contains ${other}`);
      }
    }
    expect(clashes).toEqual([]);
  });

  test('a later table wins for a phrase two tables share', () => {
    const tables_with = PHRASE_TABLES.filter((table) => table.some((row) => row[0] === '可用'));
    expect(tables_with.length).toBe(2);
    expect(phrase_map('en-US').get('可用')).toBe('available');
  });
});

// Texts with a count, as the page draws them, read with the whole-text rows.
describe('counts', () => {
  test.each([
    ['已连接 2 个设备：RX 0001、TX 0002（TX1）', 'de-DE', 'Verbunden: 2 Geräte · RX 0001、TX 0002（TX1）'],
    ['已连接 21 个设备：RX 0001', 'en-US', 'Connected: 21 devices · RX 0001'],
    ['已连接 11 个设备：RX 0001', 'de-DE', 'Verbunden: 11 Geräte · RX 0001'],
    ['1 个设备', 'en-US', '1 device'],
    ['1 个设备', 'es-ES', '1 dispositivo'],
    ['21 个设备已连接', 'en-US', '21 devices connected'],
    ['RX 接收器 · 6 可用 / 20 不支持', 'en-US', 'RX receiver · 6 available / 20 not supported'],
    ['不支持', 'en-US', 'Not supported'],
  ])('%s in %s: %s', (text, locale, shown) => {
    expect(translate_text(text, locale)).toBe(shown);
  });
});
