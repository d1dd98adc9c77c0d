import { beforeEach, describe, expect, test } from 'vitest';
import { LOCALES, initial_locale, resolve_locale, set_locale } from './locales.js';

describe('resolve_locale', () => {
  test.each([
    ['zh-CN', 'zh-CN'],
    ['  de-DE ', 'de-DE'],
    ['fr', 'fr-FR'],
    ['FR-ca', 'fr-FR'],
    ['zh-TW', 'zh-CN'],
    ['ja', 'ja-JP'],
    ['es-MX', 'es-ES'],
    ['de-AT', 'de-DE'],
    ['pt-BR', 'en-US'],
    ['en-GB', 'en-US'],
    ['', 'en-US'],
    ['   ', 'en-US'],
    [undefined, 'en-US'],
  ])('%j -> %s', (text, code) => {
    expect(resolve_locale(text)).toBe(code);
  });
});

describe('initial and stored locale', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.lang = 'zh-CN';
  });

  test('a stored value wins over the system language', () => {
    localStorage.setItem('dezizovav.locale', 'fr');
    expect(initial_locale('ja-JP')).toBe('fr-FR');
    localStorage.setItem('dezizovav.locale', 'pt-BR');
    expect(initial_locale('ja-JP')).toBe('en-US');
  });

  test('without a stored value the system language decides', () => {
    expect(initial_locale('ja-JP')).toBe('ja-JP');
    expect(initial_locale(undefined)).toBe('en-US');
  });

  test('set_locale stores the code and sets the document language', () => {
    set_locale('de-DE');
    expect(localStorage.getItem('dezizovav.locale')).toBe('de-DE');
    expect(document.documentElement.lang).toBe('de-DE');
  });
});

test('the language select offers six locales in a fixed order', () => {
  expect(LOCALES.map((l) => `${l.code} ${l.label}`)).toEqual([
    'zh-CN 简体中文',
    'en-US English',
    'ja-JP 日本語',
    'de-DE Deutsch',
    'fr-FR Français',
    'es-ES Español',
  ]);
});
