// Collects the Chinese texts written in the page's sources, so that tests can
// run every one of them through the translation. A text is a list of parts:
// literal pieces and the places where the code inserts a value. Pieces of one
// string or template are translated together, as the page translates the
// finished string; the pieces of a run of JSX children are separate text
// nodes and are translated one by one.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseAst } from 'vite';

const SOURCE_ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');

// Sources that are not part of the signed-in shell: the phrase tables
// themselves, tests, and the sign-in screens' keyed texts, which are never
// translated after drawing.
const SKIPPED_FOLDERS = ['i18n'];
const SKIPPED_DECLARATIONS = ['ACCOUNT_TEXTS'];
// Functions whose texts the page never shows: the clipboard's and the
// application log's, which stay Chinese.
const SKIPPED_FUNCTIONS = ['full_text', 'start_page_log'];

// A Chinese text: one with Han characters, or with the full-width punctuation
// that joins values ("RX 0001、TX 0002（TX1）").
const HAN = /[\p{Script=Han}\u3000-\u303f\uff00-\uffef]/u;

function source_files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    const rel = relative(SOURCE_ROOT, path);
    if (statSync(path).isDirectory()) return SKIPPED_FOLDERS.includes(rel) ? [] : source_files(path);
    if (!/\.(js|jsx)$/.test(name) || /\.test\.(js|jsx)$/.test(name)) return [];
    return [rel];
  });
}

const literal = (text) => ({ text });
export const INSERTED = Object.freeze({ inserted: true });
// A count that the code inserts (a list's length, or a value named as a
// count): unlike other values, it is known to be digits.
export const COUNT = Object.freeze({ inserted: true, count: true });
export const BREAK = Object.freeze({ break: true });

const COUNT_NAME = /^(n|count)$|Count$|_count$/;
// The name of a command the page called (its time-out text).
export const COMMAND = Object.freeze({ inserted: true, command: true });

// The name a value goes by: the variable, the field or the function that gives it.
function value_name(expression) {
  if (expression.type === 'Identifier') return expression.name;
  if (expression.type === 'MemberExpression' && !expression.computed) return expression.property.name;
  if (expression.type === 'CallExpression') return value_name(expression.callee);
  if (expression.type === 'ChainExpression') return value_name(expression.expression);
  return 'value';
}

function inserted(expression) {
  if (expression.type === 'MemberExpression' && !expression.computed && expression.property.name === 'length') {
    return { ...COUNT, name: 'n' };
  }
  if (expression.type === 'Identifier' && COUNT_NAME.test(expression.name)) return { ...COUNT, name: 'n' };
  if (expression.type === 'Identifier' && expression.name === 'command') return { ...COMMAND, name: 'command' };
  return { ...INSERTED, name: value_name(expression) };
}

// Elements that flow on the same line as the text around them.
const INLINE_TAGS = ['span', 'strong', 'b', 'em', 'i', 'small', 'code', 'a', 'label'];

const has_han_text = (child) =>
  (child.type === 'JSXText' && HAN.test(child.value)) ||
  (child.type === 'JSXElement' && INLINE_TAGS.includes(child.openingElement.name.name) &&
    child.children.length === 1 && child.children[0].type === 'JSXText' && HAN.test(child.children[0].value));

function line_of(source, offset) {
  let line = 1;
  for (let i = 0; i < offset; i += 1) if (source.charCodeAt(i) === 10) line += 1;
  return line;
}

// JSX text as Preact draws it: lines are trimmed and joined by one space,
// lines that are only white space disappear.
function jsx_text(raw) {
  const lines = raw.split(/\r\n|\n|\r/);
  if (lines.length === 1) return raw;
  return lines
    .map((line, i) => {
      let text = line.replace(/\t/g, ' ');
      if (i > 0) text = text.replace(/^ +/, '');
      if (i < lines.length - 1) text = text.replace(/ +$/, '');
      return text;
    })
    .filter((text) => text !== '')
    .join(' ');
}

function collect(node, found) {
  if (!node || typeof node.type !== 'string') return;
  if (node.type === 'VariableDeclarator' && SKIPPED_DECLARATIONS.includes(node.id?.name)) return;
  if (node.type === 'FunctionDeclaration' && SKIPPED_FUNCTIONS.includes(node.id?.name)) return;
  if (node.type === 'ImportDeclaration' || node.type === 'ExportAllDeclaration') return;

  if (node.type === 'Literal' && typeof node.value === 'string' && HAN.test(node.value)) {
    found.push({ start: node.start, parts: [literal(node.value)], together: true });
  } else if (node.type === 'TemplateLiteral' && node.quasis.some((q) => HAN.test(q.value.cooked ?? ''))) {
    const parts = [];
    node.quasis.forEach((quasi, i) => {
      if (quasi.value.cooked) parts.push(literal(quasi.value.cooked));
      if (i < node.expressions.length) parts.push(inserted(node.expressions[i]));
    });
    found.push({ start: node.start, parts, together: true });
  } else if ((node.type === 'JSXElement' || node.type === 'JSXFragment') && node.children.some(has_han_text)) {
    const parts = [];
    let after_element = false;
    for (const child of node.children) {
      const inline = child.type === 'JSXElement' && INLINE_TAGS.includes(child.openingElement.name.name);
      // Two elements side by side are cells of a row, not one phrase.
      if (inline && after_element) parts.push(BREAK);
      if (child.type === 'JSXText') {
        const text = jsx_text(child.value);
        if (text !== '') {
          parts.push(literal(text));
          after_element = false;
        }
        continue;
      }
      after_element = false;
      if (child.type === 'JSXExpressionContainer') {
        // A string written as an expression is also a text of its own
        // (collected below); here it is a value drawn in the run. Markup
        // drawn by an expression stands apart.
        if (child.expression.type !== 'JSXEmptyExpression') {
          parts.push(holds_markup(child.expression) ? BREAK : inserted(child.expression));
        }
      } else if (inline) {
        const only = child.children.length === 1 ? child.children[0] : undefined;
        parts.push(only?.type === 'JSXText' ? literal(jsx_text(only.value)) : INSERTED);
        after_element = true;
      } else {
        // Blocks and components (icons, rows) do not run on with the text beside them.
        parts.push(BREAK);
      }
    }
    found.push({ start: node.start, parts, together: false });
  }

  for (const key of Object.keys(node)) {
    if (key === 'parent') continue;
    const value = node[key];
    if (Array.isArray(value)) for (const item of value) collect(item, found);
    else if (value && typeof value === 'object' && typeof value.type === 'string') collect(value, found);
  }
}

function holds_markup(node) {
  if (!node || typeof node !== 'object') return false;
  if (node.type === 'JSXElement' || node.type === 'JSXFragment') return true;
  return Object.entries(node).some(([key, value]) =>
    key !== 'parent' && (Array.isArray(value) ? value.some(holds_markup) : value && typeof value.type === 'string' && holds_markup(value)));
}

let cached;

/** Every Chinese text of the page's sources: { where: "file:line", parts, together }. */
export function page_texts() {
  if (cached) return cached;
  cached = [];
  for (const file of source_files(SOURCE_ROOT).sort()) {
    const source = readFileSync(join(SOURCE_ROOT, file), 'utf8');
    const ast = parseAst(source, { lang: file.endsWith('.jsx') ? 'jsx' : 'js' }, file);
    const found = [];
    collect(ast, found);
    for (const text of found) cached.push({ where: `${file}:${line_of(source, text.start)}`, parts: text.parts, together: text.together });
  }
  return cached;
}
