import { describe, expect, test } from 'vitest';
import { format_duration, format_size, format_speed } from './format.js';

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
