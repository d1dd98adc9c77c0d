import { describe, expect, test } from 'vitest';
import { PHRASE_TABLES, phrase_map } from './phrase_tables.js';
import { TRANSLATED_LOCALES } from '../../test_support/translation_check.js';
import { fill, is_template, say, translate_text } from './translate.js';

// Values as users, devices and files write them, ending in the tables' own
// words: each must come out of any template exactly as it went in. (A value
// that is exactly one of the page's words is read by its row.)
const REALISTIC_VALUES = [
  '/home/李雷/固件/TX1 设置',
  'D:\\固件备份\\RX 设置',
  '/media/U盘/发布/升级完成',
  'C:\\Users\\张三\\Desktop\\会议 超时',
  '/home/用户/录音中断',
  'RQ52 无线接收器 升级完成',
  'Varnel 充电盒（会议室）',
  '新建文件夹 设备固件升级',
  '备份 TX 全局设置部分失败',
  '/tmp/设备固件/rx_v1.2.fw',
];

// Slots whose values are not free text: counts, command names, the page's own
// words and jobs, titles the program may have made, lists it joined.
const BOUND_SLOT = /^(n\d*|count|month|day|HH|MM|millis|command|job|word\d*|title|items|names|version_part|raw_version_text|format_\w+|seconds|kb|quantities)$/;
const SLOT = /\{([A-Za-z_][A-Za-z0-9_]*)(?::0+)?\}/g;

const drawn_as_template = (key) => /\p{Script=Han}|[A-Za-z]{2}/u.test(key.replace(/\{[^{}]*\}/g, ''));

function templates() {
  const keys = new Set();
  for (const table of PHRASE_TABLES) for (const key of table) if (is_template(key)) keys.add(key);
  return [...keys];
}

describe('a value in a slot', () => {
  test.each(TRANSLATED_LOCALES)('comes out of every template unchanged in %s', (locale) => {
    const map = phrase_map(locale);
    const changed = [];
    for (const key of templates()) {
      if (!map.has(key)) continue;
      const names = [...key.matchAll(SLOT)].map((m) => m[1]);
      const free = names.filter((name) => !BOUND_SLOT.test(name));
      if (free.length === 0) continue;
      for (const value of REALISTIC_VALUES) {
        const values = Object.fromEntries(names.map((name, i) => [name, BOUND_SLOT.test(name) ? String(2 + i) : value]));
        const text = fill(key, values);
        const built = say(locale, key, values);
        // A template of slots and punctuation alone is never matched against drawn texts: the page builds it with say().
        const shown = drawn_as_template(key) ? translate_text(text, locale) : value;
        if (!shown.includes(value)) changed.push(`${JSON.stringify(text)} -> ${JSON.stringify(shown)}`);
        if (!built.includes(value)) changed.push(`say ${key} -> ${JSON.stringify(built)}`);
      }
    }
    expect(changed).toEqual([]);
  });

  // A back end's error text that the page put into its own sentence is one of
  // the program's texts: it reads by its row, its own values as they came.
  test.each([
    ['固件下载失败：固件下载数据过大：超过上限 268435456 字节', 'en-US', 'Firmware download failed: Firmware download too large: the limit is 268435456 bytes'],
    ['扫描失败：Error: scan_devices 超时', 'en-US', 'Scan failed: Error: scan_devices timed out'],
    ['读取设备树失败：读取设备树超时，设备可能正忙，请重新连接后重试', 'en-US',
      'Could not read the device tree: Reading the device tree timed out. The device may be busy; reconnect and try again.'],
    // A piece the page built from its own template reads by that template.
    ['设备已重新连接，升级完成，当前版本 V1.2.3，应用更新用时 1.9s，总用时 15.2s。', 'en-US',
      'The device has reconnected and the upgrade is complete, current version V1.2.3, applying the update took 1.9\u00a0s, total time 15.2\u00a0s.'],
    ['当前设备版本原始值：code=0x00010100，name=V1.1.0，display=V1.1.0', 'de-DE', 'Aktuelle Geräteversion (Rohwert): code=0x00010100, name=V1.1.0, display=V1.1.0'],
    // Not an interrupted job: a folder whose name ends in the words.
    ['已选择固件文件：/home/用户/录音中断', 'fr-FR', 'Fichier de firmware sélectionné : /home/用户/录音中断'],
  ])('%s in %s', (text, locale, shown) => {
    expect(translate_text(text, locale)).toBe(shown);
  });
});

describe('a text that is not Chinese', () => {
  test.each(TRANSLATED_LOCALES)('is never taken apart in %s', (locale) => {
    for (const text of [
      'RF pair TX1 device-tree online, waiting audio/data ready',
      'RF pair TX2 online; checking audio/data ready during 2s settle',
      'Address already in use',
      'RX UI capture 2',
    ]) {
      expect(translate_text(text, locale)).toBe(text);
    }
  });

  test('a Latin key matches only whole words inside a Chinese text', () => {
    // "RX 设置" is a row; inside "TRX 设置" it is not a word of its own.
    expect(translate_text('已切换到 TRX 设置了', 'de-DE')).not.toContain('RX-Einstellungen');
    expect(translate_text('已切换到 RX 设置了', 'de-DE')).toContain('RX-Einstellungen');
  });
});
