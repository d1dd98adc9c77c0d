import { describe, expect, test } from 'vitest';
import { format_duration, format_size, format_speed, localize_quantity } from './format.js';
import { translate_text } from '../i18n/translate.js';

describe('format_size', () => {
  test.each([
    [undefined, '未知大小'],
    [null, '未知大小'],
    [0, '未知大小'],
    [512, '1 KB'],
    [1536, '2 KB'],
    [1048576, '1024 KB'],
    [1048577, '1.0 MB'],
    [5 * 1048576 + 524288, '5.5 MB'],
  ])('%s bytes -> %s', (bytes, text) => {
    expect(format_size(bytes)).toBe(text);
  });
});

describe('format_duration', () => {
  test.each([
    [-20, '0ms'],
    [0, '0ms'],
    [12.4, '12ms'],
    [999.4, '999ms'],
    [1000, '1.0s'],
    [65432, '65.4s'],
  ])('%s ms -> %s', (ms, text) => {
    expect(format_duration(ms)).toBe(text);
  });
});

describe('format_speed', () => {
  test.each([
    [0, 1000, '未知速度'],
    [1024, 0, '未知速度'],
    [-1, 1000, '未知速度'],
    [1024, -5, '未知速度'],
    [1024, 1000, '1.0 KiB/s'],
    [3 * 1024 * 1024, 2000, '1536.0 KiB/s'],
    [1000, 3000, '0.3 KiB/s'],
  ])('%s bytes in %s ms -> %s', (bytes, ms, text) => {
    expect(format_speed(bytes, ms)).toBe(text);
  });
});

// In a translated locale the number takes the locale's decimal sign and
// grouping, the unit a no-break blank and the locale's name.
describe('quantities in the locale', () => {
  const nb = (text) => text.replace(/ /g, '\u00a0');
  test.each([
    ['en-US', '2.8 MB', '1.5 s', '479 ms', '1,536.0 KiB/s'],
    ['de-DE', '2,8 MB', '1,5 s', '479 ms', '1.536,0 KiB/s'],
    ['fr-FR', '2,8 Mo', '1,5 s', '479 ms', '1\u202f536,0 Kio/s'],
    ['es-ES', '2,8 MB', '1,5 s', '479 ms', '1536,0 KiB/s'],
    ['ja-JP', '2.8 MB', '1.5 s', '479 ms', '1,536.0 KiB/s'],
  ])('%s', (locale, size, seconds, ms, speed) => {
    expect(format_size(2.8 * 1024 * 1024, locale)).toBe(nb(size));
    expect(format_duration(1500, locale)).toBe(nb(seconds));
    expect(format_duration(479, locale)).toBe(nb(ms));
    expect(format_speed(3 * 1024 * 1024, 2000, locale)).toBe(nb(speed));
    // The source language keeps the page log's own texts.
    expect([format_size(2.8 * 1024 * 1024, 'zh-CN'), format_duration(1500, 'zh-CN')]).toEqual(['2.8 MB', '1.5s']);
  });

  test('a quantity the page wrote in a log line reads in the locale', () => {
    expect(translate_text('固件下载完成：2.8 MB，用时 1.5s，速度 1024.0 KiB/s', 'de-DE'))
      .toBe('Firmware heruntergeladen: 2,8\u00a0MB, Dauer 1,5\u00a0s, Geschwindigkeit 1.024,0\u00a0KiB/s');
    expect(translate_text('串口传输完成（COM3，512 KB，80.5 秒）', 'fr-FR')).toBe('Transfert série terminé (COM3, 512 Ko, 80,5 s)');
    expect(localize_quantity('未知大小', 'de-DE')).toBe('未知大小');
    expect(translate_text('录音已保存（01:23 · 2.8 MB），可上传生成纪要', 'fr-FR')).toContain('01:23 · 2,8\u00a0Mo');
    expect(translate_text('串口传输完成（COM3，1536 KB，80.5 秒）', 'de-DE')).toContain('1.536 KB');
  });
});
