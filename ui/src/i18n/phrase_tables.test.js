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
  const HAN = /\p{Script=Han}/u;

  test('every locale translates the phrases and whole texts the product started with', () => {
    const first = [...KEYS_OF_EVERY_LOCALE, ...KEYS_OF_ENGLISH_ONLY, ...WHOLE_TEXT_KEYS_OF_EVERY_LOCALE, ...WHOLE_TEXT_KEYS_OF_ENGLISH_ONLY];
    for (const locale of TRANSLATED_LOCALES) {
      const map = phrase_map(locale);
      expect(first.filter((key) => !map.has(key)), locale).toEqual([]);
    }
  });

  // Japanese writes full-width punctuation of its own, so a key of only
  // punctuation needs no Japanese row.
  test.each(TRANSLATED_LOCALES)('%s translates every phrase of the tables', (locale) => {
    const map = phrase_map(locale);
    const missing = [...phrase_map('en-US').keys()].filter((key) => !map.has(key) && (locale !== 'ja-JP' || HAN.test(key)));
    expect(missing).toEqual([]);
  });

  test.each([
    ['首页', 'Home'], ['高级模式', 'Advanced Mode'], ['重新扫描', 'Rescan'], ['可用', 'available'],
    ['Varnel 设备助手', 'Varnel Device Assistant'], ['连接 Varnel 设备后开始', 'Connect Varnel devices to begin'],
    ['DeziZovav设置', 'DeziZovav Settings'], ['当前账号', 'Current account'], ['联网升级（推荐）', 'Online upgrade (recommended)'],
    ['RQ52 固件包', 'RQ52 firmware package'], ['高级模式已开启', 'Advanced mode on'],
  ])('en-US keeps %s as %s', (key, translation) => {
    expect(phrase_map('en-US').get(key)).toBe(translation);
  });

  // Phrases of equal length are replaced in merged order, so that order is
  // part of what the tables define.
  test.each(TRANSLATED_LOCALES)('%s keeps the phrases in the order the tables first name them', (locale) => {
    const keys = [...phrase_map(locale).keys()];
    const shared = new Set(KEYS_OF_EVERY_LOCALE);
    const english = new Set(KEYS_OF_ENGLISH_ONLY);
    expect(keys.filter((key) => shared.has(key))).toEqual(KEYS_OF_EVERY_LOCALE);
    expect(keys.filter((key) => english.has(key))).toEqual(KEYS_OF_ENGLISH_ONLY);
  });

  test('zh-CN has no entries', () => {
    expect(phrase_map('zh-CN').size).toBe(0);
  });

  test('every row is a phrase with all five translations (Japanese may leave out a key of punctuation only)', () => {
    for (const table of PHRASE_TABLES) {
      for (const row of table) {
        const cells = [...row, ...Array(6 - row.length).fill(null)];
        expect(cells.length, JSON.stringify(row)).toBe(6);
        cells.forEach((text, column) => {
          if (text === null && column === 2 && !HAN.test(row[0])) return;
          // A translation may be empty where the locale writes nothing for a piece ("日" of a date).
          expect(typeof text === 'string' && (column > 0 || text !== ''), JSON.stringify(row)).toBe(true);
        });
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
        // A phrase that the locale writes as Chinese does (a Japanese "月") is its own translation: replacing it again changes nothing.
        if (map.get(other) !== other && translation.includes(other)) clashes.push(`${key} -> ${translation} contains ${other}`);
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
    ['已连接 2 个设备：RX 0001、TX 0002（TX1）', 'de-DE', 'Verbunden: 2 Geräte · RX 0001, TX 0002 (TX1)'],
    ['已连接 21 个设备：RX 0001', 'en-US', 'Connected: 21 devices · RX 0001'],
    ['已连接 11 个设备：RX 0001', 'de-DE', 'Verbunden: 11 Geräte · RX 0001'],
    ['1 个设备', 'en-US', '1 device'],
    ['已就绪 · 检测到 1 个音频输入设备', 'en-US', 'Ready · found 1 audio input device'],
    ['已就绪 · 检测到 21 个音频输入设备', 'en-US', 'Ready · found 21 audio input devices'],
    // A minutes title made without a scene reads without a gap where the scene stands.
    ['12月17日 纪要 07:48', 'en-US', '12/17, minutes 07:48'],
    // A value between two pieces whose words also stand alone as labels.
    ['正在通过 COM3 连接设备', 'en-US', 'Connecting through COM3 to the device'],
    ['确认 TX1 可升级', 'de-DE', 'Prüfung, ob TX1 aktualisiert werden kann'],
    ['命令 0x1a 在 3 次尝试后无响应: timeout', 'fr-FR', 'Commande 0x1a sans réponse après 3 tentatives : timeout'],
    ['1 个设备', 'es-ES', '1 dispositivo'],
    ['21 个设备已连接', 'en-US', '21 devices connected'],
    ['RX 接收器 · 6 可用 / 20 不支持', 'en-US', 'RX receiver · 6 available / 20 not supported'],
    ['不支持', 'en-US', 'Not supported'],
  ])('%s in %s: %s', (text, locale, shown) => {
    expect(translate_text(text, locale)).toBe(shown);
  });
});
