// Collects the Chinese texts of the back end that the page can show: the
// string literals of the C++ sources whose answers, errors and progress
// reach the page. Each `{}`-style placeholder is a value the back end
// inserts. Sources whose texts never reach the page are left out: the
// application log and diagnostics (stored in Chinese), the minutes export
// formats (written to files), the desktop host's own window and tray, the
// headless command line and the credential store's keyring labels.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { INSERTED } from './page_texts.js';

const SOURCE_ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');

const SKIPPED = [
  /^app_log\//,
  /^ai_minutes_service\/minutes_export\.cpp$/,
  /^platform\/desktop\//,
  /^platform\/credentials\//,
  /^main\//,
  /^headless\//,
];

const HAN = /\p{Script=Han}/u;
const STRING_LITERAL = /"((?:[^"\\\n]|\\.)*)"/g;
const PLACEHOLDER = /\{[^{}]*\}/g;

function source_files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return source_files(path);
    if (!/\.(cpp|hpp)$/.test(name) || /_test\.cpp$/.test(name)) return [];
    return [relative(SOURCE_ROOT, path)];
  });
}

const unescape = (text) => text.replace(/\\n/g, '\n').replace(/\\t/g, ' ').replace(/\\(["\\])/g, '$1');

function parts_of(text) {
  const parts = [];
  let at = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    if (match.index > at) parts.push({ text: text.slice(at, match.index) });
    parts.push(INSERTED);
    at = match.index + match[0].length;
  }
  if (at < text.length) parts.push({ text: text.slice(at) });
  return parts;
}

let cached;

/** Every Chinese text of the back end's sources that can reach the page: { where, parts, together }. */
export function back_end_texts() {
  if (cached) return cached;
  cached = [];
  const seen = new Set();
  for (const file of source_files(SOURCE_ROOT).sort()) {
    if (SKIPPED.some((pattern) => pattern.test(file))) continue;
    const lines = readFileSync(join(SOURCE_ROOT, file), 'utf8').split('\n');
    lines.forEach((line, i) => {
      if (/^\s*\/\//.test(line)) return;
      for (const match of line.replace(/\s\/\/ .*$/, '').matchAll(STRING_LITERAL)) {
        const text = unescape(match[1]);
        if (!HAN.test(text) || seen.has(text)) continue;
        seen.add(text);
        cached.push({ where: `../src/${file}:${i + 1}`, parts: parts_of(text), together: true });
      }
    });
  }
  return cached;
}
