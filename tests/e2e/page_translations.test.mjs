// The page in every translated language as a user reads it, in headless
// Chromium through the test host with the simulator playing one receiver:
// the home page's heading reads as one phrase, a count reads with its words
// ("1 device", "6 available / 20 not supported"), and no page shows two words
// run together ("devicesConnected").
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (for the fake account service)
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sign_in, start_page_host, wait_for } from './harness.mjs';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');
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

// The language select of the settings popover; the shell is rebuilt in the
// new language, so the popover is closed only once the change has landed.
async function set_locale(code) {
  const select = page.locator('.popover-row select');
  if (!(await select.isVisible())) await page.click('.settings-button');
  await select.waitFor({ state: 'visible' });
  await select.selectOption(code);
  await wait_for(async () => (await page.evaluate(() => document.documentElement.lang)) === code, `the document in ${code}`);
  await wait_for(async () => {
    if (await select.isVisible()) await page.keyboard.press('Escape');
    return !(await select.isVisible());
  }, 'the settings popover closed');
}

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
