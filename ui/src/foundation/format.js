// Size, duration, speed and count texts: the page's one formatter of
// quantities. Without a locale (and in the source language) they are the page
// log's own texts ("2.8 MB", "1.5s"), which the application log keeps; in
// another locale the number takes that locale's decimal sign and grouping and
// the unit its spacing and name ("2,8 MB", "1,5 s", "2,8 Mo").
import { SOURCE_LOCALE } from '../i18n/locales.js';

const KIB = 1024;
const MIB = 1024 * 1024;

// Unit names that a locale writes its own way; every other locale writes the
// units as the page does.
const UNIT_NAMES = Object.freeze({
  'fr-FR': Object.freeze({ KB: 'Ko', MB: 'Mo', GB: 'Go', 'KiB/s': 'Kio/s' }),
});

function is_count(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

const in_source = (locale) => !locale || locale === SOURCE_LOCALE;

const number_formats = new Map();
function number_format(locale, decimals) {
  const key = `${locale}|${decimals}`;
  let format = number_formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    number_formats.set(key, format);
  }
  return format;
}

/** A number with the given decimals, as the locale writes it (the source language: plain digits and "."). */
export function format_number(value, decimals = 0, locale) {
  const n = Number(value);
  if (in_source(locale)) return decimals > 0 ? n.toFixed(decimals) : String(Math.round(n));
  return number_format(locale, decimals).format(n);
}

/**
 * A number and its unit: the source language's text as the page log writes
 * it (`tight` units such as "ms" and "s" follow the digits without a blank);
 * in another locale a blank between them (a no-break one, so the unit never
 * starts a line) and the locale's name of the unit.
 */
export function format_quantity(value, decimals, unit, locale, tight = false) {
  const number = format_number(value, decimals, locale);
  if (in_source(locale)) return `${number}${tight ? '' : ' '}${unit}`;
  return `${number}\u00a0${UNIT_NAMES[locale]?.[unit] ?? unit}`;
}

/** "未知大小" for no size or 0; MB with one decimal above 1 MiB; else whole KB. */
export function format_size(bytes, locale) {
  if (!is_count(bytes) || bytes === 0) return '未知大小';
  if (bytes > MIB) return format_quantity(bytes / MIB, 1, 'MB', locale);
  return format_quantity(Math.round(bytes / KIB), 0, 'KB', locale);
}

/** Whole milliseconds (never negative) below one second, else seconds with one decimal. */
export function format_duration(ms, locale) {
  const value = is_count(ms) ? ms : 0;
  if (value < 1000) return format_quantity(Math.max(0, Math.round(value)), 0, 'ms', locale, true);
  return format_quantity(value / 1000, 1, 's', locale, true);
}

/** Kibibytes per second with one decimal; "未知速度" when either input is not above 0. */
export function format_speed(bytes, ms, locale) {
  if (!is_count(bytes) || !is_count(ms) || bytes <= 0 || ms <= 0) return '未知速度';
  return format_quantity(bytes / KIB / (ms / 1000), 1, 'KiB/s', locale);
}

// A quantity as the source language's formatter wrote it: digits, a unit.
const SOURCE_QUANTITY = /(?<![\d.])(\d+(?:\.(\d+))?) ?(MB|KB|GB|KiB\/s|ms|s)(?![A-Za-z/])/g;

/**
 * The quantities that the page wrote in the source language ("2.8 MB",
 * "1.5s", "01:23 · 2.8 MB") as the locale writes them; the rest of the text
 * as it is.
 */
export function localize_quantity(text, locale) {
  if (in_source(locale) || typeof text !== 'string') return text;
  return text.replace(SOURCE_QUANTITY, (_, number, decimals, unit) =>
    format_quantity(Number(number), decimals?.length ?? 0, unit, locale));
}
