// Each language's catalogue against the three tables' keys: every key has a
// row, no row has a key that is not in the tables, each key once, each
// template's slots the same; the jobs and the sign-in texts the same keys.
import { describe, expect, test } from 'vitest';
import { CATALOGUES, JOB_NOUNS, PHRASE_TABLES, phrase_map } from './phrase_tables.js';
import { ACCOUNT_TEXTS } from '../logic/account.js';
import { is_template } from './translate.js';
import { slot_names, TRANSLATED_LOCALES } from '../../test_support/translation_check.js';

const HAN = /\p{Script=Han}/u;
const table_of = new Map();
PHRASE_TABLES.forEach((table, i) => table.forEach((key) => table_of.has(key) || table_of.set(key, i + 1)));
const file = (locale) => `catalogues/${locale}.js`;
const rows = (locale) => CATALOGUES[locale].texts;

describe('the catalogues', () => {
  test('are one per translated locale of the language select, each naming its own locale', () => {
    expect(Object.keys(CATALOGUES).sort()).toEqual([...TRANSLATED_LOCALES].sort());
    for (const locale of TRANSLATED_LOCALES) expect(CATALOGUES[locale].locale).toBe(locale);
  });

  test('name each key of a table once there, and a key in two tables only where the tables say so', () => {
    const twice = PHRASE_TABLES.flatMap((table, i) => table.filter((key, at) => table.indexOf(key) !== at).map((key) => `table ${i + 1}: ${key}`));
    expect(twice).toEqual([]);
  });

  // Japanese writes full-width punctuation as Chinese does: a key of
  // punctuation alone needs no Japanese row.
  test.each(TRANSLATED_LOCALES)('%s has a row for every key of the tables', (locale) => {
    const texts = new Map(rows(locale));
    const missing = [...table_of.keys()]
      .filter((key) => !texts.has(key) && (locale !== 'ja-JP' || HAN.test(key)))
      .map((key) => `${file(locale)} has no row for ${JSON.stringify(key)} (table ${table_of.get(key)})`);
    expect(missing).toEqual([]);
  });

  test.each(TRANSLATED_LOCALES)('%s has no row outside the tables, and each key once', (locale) => {
    const seen = new Set();
    const problems = [];
    for (const [key, text] of rows(locale)) {
      if (!table_of.has(key)) problems.push(`${file(locale)}: ${JSON.stringify(key)} is in no table`);
      if (seen.has(key)) problems.push(`${file(locale)}: ${JSON.stringify(key)} twice`);
      if (typeof text !== 'string') problems.push(`${file(locale)}: ${JSON.stringify(key)} has no text`);
      seen.add(key);
    }
    expect(problems).toEqual([]);
  });

  test.each(TRANSLATED_LOCALES)('%s names in every template the slots of its key', (locale) => {
    const problems = rows(locale)
      .filter(([key]) => is_template(key))
      .filter(([key, text]) => slot_names(key).join(',') !== slot_names(text).join(','))
      .map(([key, text]) => `${file(locale)}: ${JSON.stringify(key)} -> ${JSON.stringify(text)}: slots ${slot_names(text)} for ${slot_names(key)}`);
    expect(problems).toEqual([]);
  });

  test.each(TRANSLATED_LOCALES)('%s names every job and every sign-in text, and nothing else', (locale) => {
    const jobs = CATALOGUES[locale].jobs.map(([key]) => key);
    expect(jobs, `${file(locale)} jobs`).toEqual([...JOB_NOUNS]);
    expect(CATALOGUES[locale].jobs.every(([, noun]) => typeof noun === 'string' && noun !== '')).toBe(true);
    expect(Object.keys(CATALOGUES[locale].account).sort(), `${file(locale)} account`).toEqual(Object.keys(ACCOUNT_TEXTS).sort());
  });

  test('the merged map of a locale is its catalogue in the tables\' order', () => {
    const en = phrase_map('en-US');
    expect([...en.keys()].slice(0, 3)).toEqual(PHRASE_TABLES[0].slice(0, 3));
    expect(en.get('首页')).toBe('Home');
    expect(phrase_map('zh-CN').size).toBe(0);
  });
});
