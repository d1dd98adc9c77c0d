// Fails the build when a bundle folder is not exactly the page's fixed file
// set, when the HTML shell carries anything the page's content policy would
// block, or when the shipped bundle holds the test host's loopback transport
// (its endpoints under /__dz/ and its URL token) or the test host's bundle
// lacks it.
//   check_dist.mjs <bundle folder under ui/> [--test-host]
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const folder = process.argv[2] ?? 'dist';
const test_host = process.argv.includes('--test-host');
const dist = new URL(`../${folder}/`, import.meta.url).pathname;
const TEST_TRANSPORT_MARKS = ['/__dz/', 'dzToken'];

const EXPECTED = [
  'assets/index-Bly6Jb2n.js',
  'assets/index-CKoGCLIR.css',
  'assets/varnel-rx-render-CbXVUlQL.jpg',
  'assets/varnel-tx-render-IdO7hh3z.jpg',
  'index.html',
  ...(test_host ? ['assets/test-host-requests.js'] : []),
];

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [relative(dist, path)];
  });
}

const problems = [];
const found = files(dist).sort();
const missing = EXPECTED.filter((f) => !found.includes(f));
const extra = found.filter((f) => !EXPECTED.includes(f));
if (missing.length) problems.push(`missing: ${missing.join(', ')}`);
if (extra.length) problems.push(`unexpected: ${extra.join(', ')}`);

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
if (scripts.length !== 1) problems.push(`index.html has ${scripts.length} scripts, expected 1`);
for (const [, attrs, body] of scripts) {
  if (body.trim() !== '') problems.push('index.html has an inline script');
  if (!/src="\/assets\/index-Bly6Jb2n\.js"/.test(attrs)) problems.push(`unexpected script: ${attrs.trim()}`);
  if (!/\btype="module"/.test(attrs) || !/\scrossorigin(\s|$|=""|="anonymous")/.test(attrs)) {
    problems.push(`the script is not an anonymous cross-origin module: ${attrs.trim()}`);
  }
}
if (!/^<!doctype html>\s*<html lang="zh-CN">/i.test(html)) problems.push('index.html does not start as an HTML5 zh-CN document');
if (!/<meta charset="UTF-8">/i.test(html)) problems.push('index.html does not declare UTF-8');
if (!/<title>DeziZovav<\/title>/.test(html)) problems.push('index.html does not have the title DeziZovav');
if (/<style\b|\sstyle=/.test(html)) problems.push('index.html has an inline style');
if (!/<link rel="stylesheet" crossorigin href="\/assets\/index-CKoGCLIR\.css">/.test(html)) {
  problems.push('index.html does not load the stylesheet');
}
if (!/<div id="root"><\/div>/.test(html)) problems.push('index.html has no empty root element');

const script = readFileSync(join(dist, 'assets/index-Bly6Jb2n.js'), 'utf8');
for (const mark of TEST_TRANSPORT_MARKS) {
  if (!test_host && script.includes(mark)) problems.push(`the shipped script holds the test transport (${mark})`);
  if (test_host && !script.includes(mark)) problems.push(`the test host's script lacks its transport (${mark})`);
}

if (problems.length) {
  console.error(`dist check failed:\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
console.log(`${folder} check: ${found.length} files as expected${test_host ? ', with the test transport' : ', no test transport'}`);
