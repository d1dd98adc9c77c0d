// Finds the ways a phrase-by-phrase translation stops reading: a translated
// word glued to a letter or digit next to it, a translated word that starts
// with a capital in the middle of a phrase, and a short phrase translated
// inside a longer text where it means something else.
import { phrase_map } from '../src/i18n/phrase_tables.js';
import { translate_text } from '../src/i18n/translate.js';
import { BREAK, INSERTED } from './page_texts.js';

// Short phrases whose translation means something else in some of the texts
// that contain them: each with the texts in which it is read wrongly.
const alone = (phrase) => (text) => text.trim() !== phrase;
export const WRONG_MEANINGS = Object.freeze([
  { phrase: '退出', wrong_in: alone('退出') }, // "Sign out" is the button only; elsewhere the program quits
  { phrase: '关闭', wrong_in: alone('关闭') }, // "Off" is a setting's value only; elsewhere something is closed
  { phrase: '设置', wrong_in: (text) => text.includes('可设置') }, // "Settings", where a device "can be set"
]);

// A value inserted by the code, shown as a word; a count, as a number.
const INSERTED_SAMPLE = 'X';
const COUNT_SAMPLE = '2';

// Locales that write every noun with a capital, after a count too ("2 Geräte").
const NOUNS_CAPITALISED = ['de-DE'];

const WORD_CHAR = /[\p{Script=Latin}\p{N}]/u;
const LOWER = /\p{Ll}/u;
const CAPITALISED_WORD = /^\p{Lu}\p{Ll}/u;

const chars = (text) => [...text];

const sorted_entries = new Map();

function entries_longest_first(locale) {
  if (!sorted_entries.has(locale)) {
    sorted_entries.set(locale, [...phrase_map(locale)].sort((a, b) => chars(b[0]).length - chars(a[0]).length));
  }
  return sorted_entries.get(locale);
}

/**
 * The same replacement as translate_text, keeping which pieces of the result
 * came from which phrase: [{ text, phrase? }].
 */
export function translated_pieces(text, locale) {
  let pieces = [{ text }];
  if (!text.trim()) return pieces;
  const entries = entries_longest_first(locale);
  for (const [phrase, translation] of entries) {
    pieces = pieces.flatMap((piece) => {
      if (piece.phrase !== undefined || !piece.text.includes(phrase)) return [piece];
      const out = [];
      piece.text.split(phrase).forEach((rest, i) => {
        if (i > 0) out.push({ text: translation, phrase });
        if (rest !== '') out.push({ text: rest });
      });
      return out;
    });
  }
  return pieces;
}

// The pieces as the page shows them; each translated piece keeps the text it
// was translated in (one text node, or the whole string with its values).
function pieces_of(page_text, locale) {
  const written = page_text.parts.map((part) => part.text ?? ' ').join('');
  const pieces = [];
  let run = '';
  const flush = (source) => {
    if (run !== '') {
      const translated = translated_pieces(run, locale);
      // The checks look at what the page shows, so they follow translate_text exactly.
      const shown = translated.map((piece) => piece.text).join('');
      if (shown !== translate_text(run, locale)) throw new Error(`pieces of ${JSON.stringify(run)} differ from translate_text`);
      pieces.push(...translated.map((piece) => ({ ...piece, source })));
    }
    run = '';
  };
  for (const part of page_text.parts) {
    if (part.inserted || part === BREAK) {
      flush(written);
      if (part === BREAK) pieces.push({ text: '\n', break: true });
      else pieces.push({ text: part.count ? COUNT_SAMPLE : INSERTED_SAMPLE, inserted: true, count: Boolean(part.count) });
    } else if (page_text.together) {
      run += part.text;
    } else {
      run = part.text;
      flush(part.text);
    }
  }
  flush(written);
  return pieces;
}

// Characters that only a Chinese (or Japanese) text writes: Han, and the
// full-width punctuation and symbols ("、", "，", "。", "：", "（", "」"…).
const HAN = /\p{Script=Han}/u;
const FULL_WIDTH = /[\u3000-\u303f\uff00-\uffef]/u;
const KEEPS_FULL_WIDTH = ['ja-JP'];

/**
 * What of the Chinese source a locale still shows in one page text: pieces
 * left untranslated that hold Han, and (where the locale writes its own
 * punctuation) full-width punctuation anywhere in the text as shown. The
 * kanji of a Japanese translation are its own.
 */
export function untranslated_pieces(page_text, locale) {
  const pieces = pieces_of(page_text, locale);
  const found = [];
  for (const piece of pieces) {
    if (piece.phrase === undefined && !piece.inserted && HAN.test(piece.text)) found.push(piece.text);
  }
  if (!KEEPS_FULL_WIDTH.includes(locale)) {
    for (const piece of pieces) {
      // A full-width space alone is white space, which the page never translates on its own.
      if (!piece.inserted && piece.text.trim() && FULL_WIDTH.test(piece.text) && !found.includes(piece.text)) found.push(piece.text);
    }
  }
  return { shown: pieces.map((piece) => piece.text).join(''), found };
}

/** The problems of one page text in one locale, and the text as shown. */
export function reading_problems(page_text, locale) {
  const pieces = pieces_of(page_text, locale);
  const shown = chars(pieces.map((piece) => piece.text).join(''));
  const problems = [];
  const context = (at) => `"${shown.slice(Math.max(0, at - 12), at).join('')}|${shown.slice(at, at + 12).join('')}"`;
  const edges = new Set();
  // Where values of unknown letters stand, and where counts stand.
  const unknown_at = new Set();
  const count_at = new Set();
  let at = 0;
  for (const piece of pieces) {
    const length = chars(piece.text).length;
    if (piece.inserted) for (let i = at; i < at + length; i += 1) (piece.count ? count_at : unknown_at).add(i);
    if (piece.phrase !== undefined) {
      if (WRONG_MEANINGS.some((wrong) => wrong.phrase === piece.phrase && wrong.wrong_in(piece.source))) {
        problems.push(`"${piece.phrase}" as "${piece.text}" in a text where it means something else`);
      }
      // "... device Connected": a capital after a lower-case word; and
      // "20 Not supported": after a count, unless the locale writes nouns so.
      const before = at - 2;
      const after_word = LOWER.test(shown[before] ?? '') && !unknown_at.has(before) && !count_at.has(before);
      const after_count = count_at.has(before) && !NOUNS_CAPITALISED.includes(locale);
      if (CAPITALISED_WORD.test(piece.text) && shown[at - 1] === ' ' && (after_word || after_count)) {
        problems.push(`capital inside a phrase: ${context(at)}`);
      }
      edges.add(at);
      edges.add(at + length);
    }
    at += length;
  }
  for (const edge of edges) {
    // What the code inserts is not known here, so only letters of the
    // written text and the digits of counts count.
    if (unknown_at.has(edge - 1) || unknown_at.has(edge)) continue;
    if (edge > 0 && edge < shown.length && WORD_CHAR.test(shown[edge - 1]) && WORD_CHAR.test(shown[edge])) {
      problems.push(`glued: ${context(edge)}`);
    }
  }
  return { shown: shown.join(''), problems };
}
