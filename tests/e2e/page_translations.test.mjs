// The page in every translated language as a user reads it, in headless
// Chromium through the test host with the simulator playing one receiver:
// the home page's heading reads as one phrase, a count reads with its words
// ("1 device", "6 available / 20 not supported"), and no page shows two words
// run together ("devicesConnected").
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (for the fake account service)
//   DZ_UI_SRC      the page's source folder (ui/src), for its translation
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { set_locale as change_locale, sign_in, start_page_host, wait_for } from './harness.mjs';

const host_bin = process.env.DZ_TEST_HOST;
const ui_src = process.env.DZ_UI_SRC;
assert.ok(host_bin && ui_src, 'DZ_TEST_HOST and DZ_UI_SRC must be set');
const { translate_text } = await import(pathToFileURL(path.join(ui_src, 'i18n/translate.js')).href);
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

const LOCALES = [
  { code: 'en-US', home: 'Home', hero: 'RX receiver connected', count: '1 device' },
  { code: 'ja-JP', home: 'ホーム', hero: 'RX レシーバー 接続済み', count: '1 台のデバイス' },
  { code: 'de-DE', home: 'Startseite', hero: 'RX-Empfänger verbunden', count: '1 Gerät' },
  { code: 'fr-FR', home: 'Accueil', hero: 'Récepteur RX connecté', count: '1 appareil' },
  { code: 'es-ES', home: 'Inicio', hero: 'Receptor RX conectado', count: '1 dispositivo' },
];
// The receiver's settings head once its settings are read: the counts that
// only en-US translates.
const SUPPORT = { 'en-US': / · \d+ available \/ \d+ not supported$/ };

// Written with a capital inside them: the product's name and the decibel.
const CAPITAL_INSIDE = /DeziZovav|\d ?dB\b/g;
const GLUED = /\p{Ll}\p{Lu}/gu;
function glued_words(text) {
  const read = text.replace(CAPITAL_INSIDE, ' ');
  return [...read.matchAll(GLUED)].map((m) => read.slice(Math.max(0, m.index - 15), m.index + 15));
}

let run, page;

const set_locale = (code) => change_locale(page, code);

before(async () => {
  run = await start_page_host({ host_bin, scenario: fileURLToPath(new URL('scenario_rx.json', import.meta.url)) });
  page = run.page;
  await page.goto(run.url);
  await sign_in(page);
  await wait_for(async () => (await page.locator('.home-device-card').count()) === 1, 'the receiver card');
});

after(async () => {
  await run?.stop();
});

test('home, upgrade and settings read in every language', async () => {
  for (const [page_id, label] of [['home', '首页'], ['upgrade', '升级'], ['settings', '设备设置']]) {
    await page.locator('.nav-item', { hasText: label }).first().click();
    for (const locale of LOCALES) {
      await set_locale(locale.code);
      // The shell is translated on the frame after it is drawn.
      await wait_for(async () => (await page.locator('.nav-list').first().innerText()).includes(locale.home),
        `the ${locale.code} navigation`);
      if (page_id === 'home') {
        await wait_for(async () => (await page.locator('.product-hero h2').innerText()) === locale.hero,
          `the heading "${locale.hero}"`);
        assert.equal(await page.locator('.home-device-panel .panel-head span').innerText(), locale.count, `one device in ${locale.code}`);
      }
      if (page_id === 'settings' && SUPPORT[locale.code]) {
        const head = page.locator('.settings-device-block.rx > .subsection-head > small');
        await wait_for(async () => SUPPORT[locale.code].test(await head.innerText()), `the settings head in ${locale.code}`)
          .catch(async (error) => { throw new Error(`${error.message}: "${await head.innerText()}"`); });
      }
      const text = await page.locator('main.app-shell').innerText();
      assert.deepEqual(glued_words(text), [], `${page_id} in ${locale.code}`);
      if (artifacts) await page.screenshot({ path: path.join(artifacts, `translations-${page_id}-${locale.code}.png`) });
    }
    await set_locale('zh-CN');
    await wait_for(async () => (await page.locator('main.app-shell').innerText()).includes('首页'), 'the Chinese shell');
  }
});

// What a screen reader speaks and what the host shows in its own dialogs
// follow the locale as the drawn texts do: every settings control is named as
// its row reads, and each dialog request carries its texts translated.
test('accessible names and native dialog requests read in every language', async () => {
  const requests = [];
  const on_request = (request) => {
    if (new URL(request.url()).pathname === '/__dz/dialog') requests.push(JSON.parse(request.postData()));
  };
  page.on('request', on_request);
  const nav = (id) => page.locator('.nav-list').first().locator('.nav-item').nth(['aiMinutes', 'home', 'upgrade', 'settings'].indexOf(id));
  // The page translates on the frame after it draws: two frames later it has.
  const translated_frame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const next_request = async (what) => {
    await wait_for(async () => requests.length > 0, what);
    return requests.shift();
  };
  try {
    for (const locale of LOCALES) {
      const t = (text) => translate_text(text, locale.code);
      await set_locale(locale.code);
      await nav('settings').click();
      const rows = page.locator('.page :is(.toggle-row, .range-row, .select-row)');
      await wait_for(async () => (await rows.count()) > 0, `the settings rows in ${locale.code}`);
      await translated_frame();
      const names = await rows.evaluateAll((list) => list.map((row) => [
        row.querySelector(':scope > span').textContent,
        row.querySelector('[aria-label]').getAttribute('aria-label'),
      ]));
      for (const [label, name] of names) assert.equal(name, label, `the control named as its row reads in ${locale.code}`);

      await page.click('.settings-button');
      const close = page.locator('.popover-head button');
      await close.waitFor({ state: 'visible' });
      await wait_for(async () => (await close.getAttribute('aria-label')) === t('关闭 DeziZovav 设置'),
        `the popover's close button named in ${locale.code}`);
      await close.click();

      await nav('upgrade').click();
      await page.locator('.upgrade-mode button').nth(1).click();
      requests.length = 0;
      await page.click('.local-panel .firmware-path-row button');
      const firmware = await next_request(`the firmware dialog in ${locale.code}`);
      assert.equal(firmware.op, 'open');
      assert.equal(firmware.options.title, t('选择 RQ52 固件文件'));
      assert.notEqual(firmware.options.title, '选择 RQ52 固件文件');
      assert.deepEqual(firmware.options.filters.map((f) => f.name),
        ['RX/TX 单文件固件', 'RX/TX AOTA 升级数据', 'RQ52 固件包'].map(t));
      assert.deepEqual(firmware.options.filters.map((f) => f.extensions), [['fw'], ['bin'], ['rq52fw']]);
      await page.locator('.upgrade-mode button').nth(0).click();

      await nav('aiMinutes').click();
      const import_button = page.locator('.minutes-page .panel-head .button-row button').nth(1);
      await wait_for(async () => import_button.isEnabled(), `the minutes import button in ${locale.code}`);
      await import_button.click();
      const audio = await next_request(`the import dialog in ${locale.code}`);
      assert.equal(audio.options.title, t('导入录音'), 'the import dialog has its own title');
    }
  } finally {
    page.off('request', on_request);
    await set_locale('zh-CN');
    await nav('home').click();
  }
});
