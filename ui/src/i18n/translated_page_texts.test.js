import { describe, expect, test } from 'vitest';
import { BREAK, COUNT, INSERTED, page_texts } from '../../test_support/page_texts.js';
import { back_end_texts } from '../../test_support/back_end_texts.js';
import { reading_problems, untranslated_pieces } from '../../test_support/translation_check.js';
import { TRANSLATED_LOCALES } from './phrase_tables.js';

// Reading and parsing every source takes a moment on a loaded machine.
const SOURCES_TIMEOUT = { timeout: 120_000 };

describe('the texts written in the page sources', () => {
  test('are found in views, flows and logic, with the values the code inserts', SOURCES_TIMEOUT, () => {
    const by_text = new Map(page_texts().map((t) => [t.parts.map((p) => p.text ?? (p === COUNT ? '{n}' : p === INSERTED ? '{}' : '|')).join(''), t]));
    expect(by_text.get('升级目标')?.where).toMatch(/^views\//);
    expect(by_text.get('{n} 个设备已连接')?.where).toMatch(/^views\//);
    expect(by_text.get('{n} 可用 / {n} 不支持')?.where).toMatch(/^logic\//);
    expect(by_text.get('安装流程已启动，DeziZovav 将退出并安装新版')?.where).toMatch(/^flows\//);
    expect(by_text.get('当前设备不支持该 RF 配对目标')?.where).toMatch(/^logic\//);
    // The hero's device name and state are two text nodes on one line.
    expect([...by_text.values()].some((t) => !t.together && t.parts.length === 3 && t.parts[2].text === '已连接')).toBe(true);
    // Phrase tables and the sign-in screens' keyed texts are not among them.
    expect(page_texts().some((t) => /^i18n\//.test(t.where))).toBe(false);
    expect(by_text.has('登录 Varnel ID')).toBe(false);
  });
});

describe('reading checks', () => {
  const text = (...parts) => ({ where: 'fixture', parts, together: true });
  const nodes = (...parts) => ({ where: 'fixture', parts, together: false });
  const lit = (t) => ({ text: t });

  test.each([
    ['two translated words glued', text(lit('升级设置')), /glued: "Upgrade\|Settings"/],
    ['a translated word glued to written letters', text(lit('RX升级')), /glued: "RX\|Upgrade"/],
    ['a capital inside a phrase', nodes(lit('TX 发射器'), lit(' '), lit('首页')), /capital inside a phrase/],
    ['a phrase in its other meaning', text(lit('请勿关闭窗口')), /"关闭" as "Off"/],
    ['a capital after a count', text(lit('共 '), COUNT, lit(' 首页')), /capital inside a phrase: "共 2 \|Home"/],
    ['a count glued to a translated word', text(COUNT, lit('个设备')), /glued: "2\|devices"/],
  ])('finds %s', (_, page_text, problem) => {
    expect(reading_problems(page_text, 'en-US').problems.join('; ')).toMatch(problem);
  });

  test.each([
    ['a phrase standing alone', text(lit('关闭'))],
    ['a phrase alone in its own text node', nodes(INSERTED, lit(' '), lit('关闭'))],
    ['translations beside Chinese text', text(lit('已切换到高级模式'))],
    ['an inserted value, whose letters are not known', text(INSERTED, lit('升级'))],
    ['cells of a row', nodes(lit('当前账号'), BREAK, INSERTED)],
    ['a capitalised noun after a count where every noun has one', text(COUNT, lit(' 个设备')), 'de-DE'],
  ])('accepts %s', (_, page_text, locale = 'en-US') => {
    expect(reading_problems(page_text, locale).problems).toEqual([]);
  });
});

describe('what of the Chinese source a locale shows', () => {
  const text = (...parts) => ({ where: 'fixture', parts, together: true });
  const lit = (t) => ({ text: t });
  test.each([
    ['a piece without a row', text(lit('升级设置数据')), 'en-US', ['数据']],
    ['Chinese punctuation left between translated pieces', text(lit('升级＃'), INSERTED), 'de-DE', ['＃']],
    ['a Chinese piece beside Japanese kanji', text(lit('设置数据')), 'ja-JP', ['数据']],
    ['nothing, where Japanese writes its own punctuation', text(lit('设置'), lit('（'), INSERTED, lit('）')), 'ja-JP', []],
  ])('finds %s', (_, page_text, locale, found) => {
    expect(untranslated_pieces(page_text, locale).found).toEqual(found);
  });

  test('the back end texts that reach the page are collected with their values', SOURCES_TIMEOUT, () => {
    const shown = back_end_texts().map((t) => t.parts.map((p) => p.text ?? '{}').join(''));
    expect(shown).toContain('{}超时，设备可能正忙，请重新连接后重试');
    expect(shown).toContain('读取当前设备版本失败：{}');
    // The stored log and the export formats stay Chinese and are not among them.
    expect(shown.some((t) => t.startsWith('## '))).toBe(false);
  });
});

const all_texts = () => [...page_texts(), ...back_end_texts()];

describe.each(TRANSLATED_LOCALES)('every text the page shows, in %s', (locale) => {
  test('reads wholly in the locale: no piece of the Chinese source left, no Chinese punctuation', SOURCES_TIMEOUT, () => {
    const left = all_texts().flatMap((page_text) => {
      const { shown, found } = untranslated_pieces(page_text, locale);
      return found.length ? [`${page_text.where} ${JSON.stringify(shown)}: ${JSON.stringify(found)}`] : [];
    });
    expect(left).toEqual([]);
  });

  test('reads: no glued words, no capital inside a phrase, no phrase in a wrong meaning', SOURCES_TIMEOUT, () => {
    const problems = all_texts().flatMap((page_text) => {
      const { shown, problems: found } = reading_problems(page_text, locale);
      return found.map((problem) => `${page_text.where} ${JSON.stringify(shown)}: ${problem}`);
    });
    expect(problems).toEqual([]);
  });
});
