import { describe, expect, test } from 'vitest';
import { page_texts } from '../../test_support/page_texts.js';
import { back_end_texts } from '../../test_support/back_end_texts.js';
import { rows_inside, shown_texts, text_problems, TRANSLATED_LOCALES } from '../../test_support/translation_check.js';
import {
  KEYS_OF_ENGLISH_ONLY,
  KEYS_OF_EVERY_LOCALE,
  WHOLE_TEXT_KEYS_OF_ENGLISH_ONLY,
  WHOLE_TEXT_KEYS_OF_EVERY_LOCALE,
} from '../../test_support/translated_keys.fixture.js';
import { OWN_TITLE_TEMPLATES, PHRASE_TABLES, phrase_map } from './phrase_tables.js';
import { is_template, translate_text } from './translate.js';
import { BACK_END_TEMPLATES } from './back_end_templates.js';

// Reading and parsing every source takes a moment on a loaded machine.
const SOURCES_TIMEOUT = { timeout: 120_000 };

const label = (t) => t.parts.map((p) => p.text ?? (p.count ? '{n}' : p.inserted ? '{}' : '|')).join('');

describe('the texts written in the page sources', () => {
  test('are found in views, flows and logic, with the values the code inserts', SOURCES_TIMEOUT, () => {
    const by_text = new Map(page_texts().map((t) => [label(t), t]));
    expect(by_text.get('升级目标')?.where).toMatch(/^views\//);
    expect(by_text.get('{n} 个设备已连接')?.where).toMatch(/^views\//);
    expect(by_text.get('{n} 可用 / {n} 不支持')?.where).toMatch(/^logic\//);
    expect(by_text.get('安装流程已启动，DeziZovav 将退出并安装新版')?.where).toMatch(/^flows\//);
    // A template handed to say() is found as written, with its slots.
    expect(by_text.get('已连接 {n} 个设备：{devices}')?.where).toMatch(/^logic\//);
    // The hero's device name and state are two text nodes on one line.
    expect([...by_text.values()].some((t) => !t.together && t.parts.length === 3 && t.parts[2].text === '已连接')).toBe(true);
    // Phrase tables, the sign-in screens' keyed texts and the clipboard's text are not among them.
    expect(page_texts().some((t) => /^i18n\//.test(t.where))).toBe(false);
    expect(by_text.has('登录 Varnel ID')).toBe(false);
    expect(by_text.has('【摘要】')).toBe(false);
  });

  test('the back end texts that reach the page are collected with their values', SOURCES_TIMEOUT, () => {
    const shown = back_end_texts().map(label);
    expect(shown).toContain('{}超时，设备可能正忙，请重新连接后重试');
    expect(shown).toContain('读取当前设备版本失败：{}');
    // The stored log and the export formats stay Chinese and are not among them.
    expect(shown.some((t) => t.startsWith('## '))).toBe(false);
  });
});

// A back-end text that ends in a colon has its cause appended by the code.
function with_cause(t) {
  const last = t.parts[t.parts.length - 1];
  return last?.text !== undefined && /[:：]\s*$/.test(last.text) ? { ...t, parts: [...t.parts, { inserted: true }] } : t;
}
const all_texts = () => [...page_texts(), ...back_end_texts().map(with_cause)];

describe('checks of a shown text', () => {
  test.each([
    ['a text without a row of its own', { text: '升级设置数据', samples: [] }, 'en-US', /no row of its own; pieces: \["升级","设置"\]/],
    ['a value kept as it came', { text: '找到 设备固件确认0号 固件 1.0', samples: ['设备固件确认0号'] }, 'en-US', /^$/],
    ['Chinese left', { text: '今天天气很好', samples: [] }, 'de-DE', /Chinese left/],
  ])('%s', (_, shown, locale, problem) => {
    expect(text_problems(shown, locale).problems.join('; ')).toMatch(problem);
  });
});

describe.each(TRANSLATED_LOCALES)('every text the page shows, in %s', (locale) => {
  test('reads by a row of its own, with its values as they came and no Chinese left', SOURCES_TIMEOUT, () => {
    const problems = all_texts().flatMap((page_text) =>
      shown_texts(page_text).flatMap((shown) => {
        const found = text_problems(shown, locale);
        return found.problems.length ? [`${page_text.where} ${JSON.stringify(shown.text)} -> ${JSON.stringify(found.shown)}: ${found.problems.join('; ')}`] : [];
      }));
    expect(problems).toEqual([]);
  });

  // A row's translation is right only where its key stands for itself: in
  // every other text that holds the key, that text's own row decides.
  test('every row is used only where its key is the whole text', SOURCES_TIMEOUT, () => {
    const spliced = [];
    for (const page_text of all_texts()) {
      for (const shown of shown_texts(page_text)) {
        if (shown.template || text_problems(shown, locale).problems.every((p) => !p.startsWith('no row'))) continue;
        for (const key of rows_inside(shown.text, locale)) spliced.push(`"${key}" -> "${phrase_map(locale).get(key)}" inside ${JSON.stringify(shown.text)}`);
      }
    }
    expect(spliced).toEqual([]);
  });
});

describe('the rows', () => {
  test('are whole texts or templates of the page or the back end, or keys the product started with', SOURCES_TIMEOUT, () => {
    const first = new Set([...KEYS_OF_EVERY_LOCALE, ...KEYS_OF_ENGLISH_ONLY, ...WHOLE_TEXT_KEYS_OF_EVERY_LOCALE, ...WHOLE_TEXT_KEYS_OF_ENGLISH_ONLY]);
    const shown = all_texts().flatMap(shown_texts);
    const whole = new Set(shown.map((s) => s.text));
    const samples = shown.filter((s) => s.samples.length);
    const english = phrase_map('en-US');
    const unused = [];
    for (const table of PHRASE_TABLES) {
      for (const key of table) {
        // Keys of Latin letters are texts the page draws in English (an image's alternative, a state word).
        if (whole.has(key) || first.has(key) || OWN_TITLE_TEMPLATES.includes(key) || !/\p{Script=Han}/u.test(key)) continue;
        // A template row is in use when a text built around values reads by it.
        const probe = new Map([[key, english.get(key)]]);
        if (is_template(key) && samples.some((s) => translate_text(s.text, 'en-US') !== s.text && template_matches(key, s.text, probe))) continue;
        unused.push(key);
      }
    }
    expect(unused).toEqual([]);
  });

  // A slot reads a value by its row only when the value is one of these texts.
  test('of the back end\'s texts are listed as the texts a slot may hold whole', SOURCES_TIMEOUT, () => {
    const back_end = back_end_texts().map(label);
    const fits_back_end = (key) => back_end.includes(key.replace(/\{[A-Za-z_][A-Za-z0-9_]*\}/g, '{}'));
    const templates = [...new Set(PHRASE_TABLES.flat())].filter(is_template);
    const listed = new Set(BACK_END_TEMPLATES);
    const page_own = ['{command} 超时'];
    expect(templates.filter((key) => fits_back_end(key) && !listed.has(key))).toEqual([]);
    expect(BACK_END_TEMPLATES.filter((key) => !templates.includes(key) || (!fits_back_end(key) && !page_own.includes(key)))).toEqual([]);
  });

});

function template_matches(key, text) {
  const pattern = key.trim().split(/\{[A-Za-z_][A-Za-z0-9_]*\}/).map((piece) => piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('[\\s\\S]*?');
  return new RegExp(`^${pattern}$`, 'u').test(text.trim());
}
