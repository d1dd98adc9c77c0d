// The page's own words read in the locale wherever they are drawn, and
// values as they were written: a receiver with two TXs, both chosen with
// "全选在线 TX", a charge case, and a firmware file in a folder "TX1 设置"
// inside a Chinese-named folder (a path that ends in words of the tables).
// In each of the five translated locales: no Chinese outside the values on
// the upgrade page, the count of targets under its own label, the target
// list joined as the locale joins it, the charge case's target named in the
// locale (its own panel), and the path in the page log exactly as written.
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (for the fake cloud service)
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ota_image, set_locale, sign_in, start_page_host, wait_for } from './harness.mjs';
import { phrase_map } from '../../ui/src/i18n/phrase_tables.js';
import { translate_text } from '../../ui/src/i18n/translate.js';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

const LOCALES = ['en-US', 'ja-JP', 'de-DE', 'fr-FR', 'es-ES'];
const FOLDER = ['固件发布', 'TX1 设置'];
const FILE = 'TX 固件_v1.2.bin';
// The kanji that the Japanese rows write: any other Han character on a
// Japanese screen is Chinese left over.
const JAPANESE_KANJI = new Set([...[...phrase_map('ja-JP').values()].join('')].filter((c) => /\p{Script=Han}/u.test(c)));
const chinese_in = (text, locale) => (locale === 'ja-JP'
  ? [...text].some((c) => /\p{Script=Han}/u.test(c) && !JAPANESE_KANJI.has(c))
  : /[\p{Script=Han}\u3000-\u303f\uff00-\uffef]/u.test(text));

let dir;
let run;
let firmware;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-words-'));
  const folder = path.join(dir, ...FOLDER);
  fs.mkdirSync(folder, { recursive: true });
  firmware = path.join(folder, FILE);
  fs.writeFileSync(firmware, ota_image(4096));
  const tx = { online: true, battery: 60, version: { code: 65792, name: 'V1.1.0', capabilities: 128 } };
  const scenario = {
    devices: [
      {
        role: 'rx', serial: 'E2E-RX-0051',
        self: { online: true, battery: 80, version: { code: 65793, name: 'V1.1.1', protocolVersion: 3, capabilities: 640 } },
        slots: [{ paired: true, audioReady: true, dataReady: true, tx }, { paired: true, audioReady: true, dataReady: false, tx }],
      },
      { role: 'box', serial: 'E2E-BOX-0051', self: { online: true, battery: 90, version: { code: 65536, name: 'V1.0.0' } } },
    ],
  };
  const scenario_file = path.join(dir, 'scenario.json');
  fs.writeFileSync(scenario_file, JSON.stringify(scenario));
  run = await start_page_host({ host_bin, scenario: scenario_file });
  await run.page.goto(run.url);
});

after(async () => {
  await run?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function shot(name) {
  if (artifacts) await run.page.screenshot({ path: path.join(artifacts, name) });
}

const next_frames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// The visible texts of a part of the page, each with whether it stands inside
// a value (translate="no").
const drawn_texts = (page, selector) => page.evaluate((sel) => {
  const out = [];
  for (const top of document.querySelectorAll(sel)) {
    const walker = document.createTreeWalker(top, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || !node.data.trim() || parent.getClientRects().length === 0 || parent.closest('option')) continue;
      out.push({ text: node.data.trim(), value: parent.closest('[translate="no"]') !== null, where: parent.className || parent.tagName });
    }
  }
  return out;
}, selector);

const row = (page, label) => page.locator('.info-row').filter({ has: page.locator('.info-row-label', { hasText: label }) }).locator('strong');
const word = (locale, text) => phrase_map(locale).get(text) ?? text;
const fill_count = (locale) => translate_text('2 个 TX 目标', locale);

test('page words in the locale and values as written, in every translated locale', async () => {
  const { page } = run;
  await sign_in(page);
  await page.locator('.nav-list .nav-item').nth(2).click();
  await page.waitForSelector('.upgrade-mode');
  await page.keyboard.press('Control+Shift+D');
  await page.locator('.device-selector button').filter({ hasText: /^RX/ }).click();
  await wait_for(async () => (await page.locator('.target-status').count()) === 2, 'the two TX chips', 30000);
  await page.locator('.select-all-tx').click();

  const findings = [];
  const expect_equal = (what, got, want) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) findings.push(`${what}: ${JSON.stringify(got)} is not ${JSON.stringify(want)}`);
  };
  const no_chinese_words = async (locale) => {
    for (const t of await drawn_texts(page, '.upgrade-page')) {
      if (!t.value && chinese_in(t.text, locale)) findings.push(`${locale} ${t.where}: page words left in Chinese: ${JSON.stringify(t.text)}`);
    }
  };
  // The online panel: the chosen targets by name, and their count under its own label.
  for (const locale of LOCALES) {
    await set_locale(page, locale);
    await next_frames(page);
    await no_chinese_words(locale);
    expect_equal(`${locale} targets`, await row(page, word(locale, '目标设备')).textContent(), locale === 'ja-JP' ? 'TX1、TX2' : 'TX1, TX2');
    expect_equal(`${locale} count of targets`, await row(page, word(locale, '升级目标')).textContent(), fill_count(locale));
    expect_equal(`${locale} no version row holds the count`, await row(page, word(locale, '当前版本')).count(), 0);
    await shot(`words-online-${locale}.png`);
  }
  await set_locale(page, 'zh-CN');

  // The local panel with the file from the folder "TX1 设置".
  await page.locator('.upgrade-mode button').nth(1).click();
  await run.control('dialogs', { answers: [firmware] });
  await page.locator('.local-panel button').filter({ hasText: '选择固件' }).click();
  await wait_for(async () => (await page.locator('.upgrade-aside-file').textContent()) === FILE, 'the chosen file');
  for (const locale of LOCALES) {
    await set_locale(page, locale);
    await next_frames(page);
    await no_chinese_words(locale);
    expect_equal(`${locale} file in the side panel`, await page.locator('.upgrade-aside-file').textContent(), FILE);
    expect_equal(`${locale} path field`, await page.locator('.firmware-path-row input').inputValue(), firmware);
    expect_equal(`${locale} count of targets`, await row(page, word(locale, '升级目标')).textContent(), fill_count(locale));
    expect_equal(`${locale} no version row holds the count`, await row(page, word(locale, '当前设备版本')).count(), 0);
    await shot(`words-local-${locale}.png`);

    // The page log: the chosen path as written inside the locale's sentence.
    await page.locator('.nav-list .nav-item').filter({ hasText: word(locale, '诊断') }).click();
    await page.waitForSelector('.log-box');
    await next_frames(page);
    const log = await page.locator('.log-box').innerText();
    const lead = word(locale, '已选择固件文件：{path}').split('{path}')[0];
    expect_equal(`${locale} log line of the chosen file`, log.includes(`${lead}${firmware}`), true);
    expect_equal(`${locale} the path never translated`, log.includes(firmware), true);
    await page.locator('.nav-list .nav-item').nth(2).click();
    await page.waitForSelector('.upgrade-mode');
  }

  // The charge case: its own target is named in the page's words.
  await set_locale(page, 'zh-CN');
  await page.locator('.device-selector button').filter({ hasText: /^BOX/ }).click();
  await wait_for(async () => (await page.locator('.target-selector button').count()) >= 1, 'the charge case\'s targets', 30000);
  for (const locale of LOCALES) {
    await set_locale(page, locale);
    await next_frames(page);
    const names = await drawn_texts(page, '.target-selector .selector-buttons button');
    expect_equal(`${locale} the charge case's target`, names.map((t) => [t.text, t.value]), [[word(locale, '充电盒'), false]]);
    await no_chinese_words(locale);
    if (locale === 'fr-FR') await shot('words-box-fr-FR.png');
  }
  await set_locale(page, 'zh-CN');
  assert.deepEqual(findings, []);
});
