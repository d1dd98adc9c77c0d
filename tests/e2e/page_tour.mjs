// A tour of every screen and state that the everyday flows reach, in each of
// the five translated languages, in headless Chromium through the test host
// with the simulator: what a user can see or hear read out (visible text,
// title, placeholder, aria-label, alt, option texts) and what the page asks
// the host's native dialogs to show holds no Chinese. ja-JP writes kanji of
// its own: there, every Han character shown must be one its translations
// use. Every state is also looked at in each language at the window's first
// size (1180×760) and at its minimum (920×620), for sideways scrolling, text
// outside its card and text over a neighbouring control or text.
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (fake account service and download site)
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { set_locale as change_locale, sign_in, start_download_site, start_page_host, wait_for, ota_image, sha256 } from './harness.mjs';
import { layout_problems } from './layout_checks.mjs';
import { phrase_map } from '../../ui/src/i18n/phrase_tables.js';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');
const build_dir = process.env.DZ_BUILD_DIR;
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

const LOCALES = ['en-US', 'ja-JP', 'de-DE', 'fr-FR', 'es-ES'];
// The window's first size, and its minimum.
const SIZES = [
  { width: 1180, height: 760 },
  { width: 920, height: 620 },
];
// The rescan button in each locale: the sign that the shell is drawn and translated.
const RESCAN = Object.fromEntries(['zh-CN', ...LOCALES].map((code) => [code, code === 'zh-CN' ? '重新扫描' : phrase_map(code).get('重新扫描')]));

const CHINESE = /[\p{Script=Han}\u3000-\u303f\uff00-\uffef]/u;
const HAN = /\p{Script=Han}/gu;
// The kanji that the Japanese translations write; any other Han character
// on a Japanese screen is Chinese left over. "日本語" names the language itself.
const JAPANESE_KANJI = new Set([...[...phrase_map('ja-JP').values()].join(''), ...'日本語'].filter((c) => /\p{Script=Han}/u.test(c)));

function chinese_in(text, locale) {
  if (locale === 'ja-JP') return (text.match(HAN) ?? []).some((c) => !JAPANESE_KANJI.has(c));
  return CHINESE.test(text);
}

// Everything of the page a user meets: text on screen, the attributes read
// out or shown on hover, and the options of every select (the language
// selects name each language in itself, so they are left out). Texts that
// come from the user or the devices are not the page's: the minutes'
// transcript and summary from the cloud, and what the user typed.
function collect_page_texts() {
  const shown = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden') return false;
    }
    return el.getClientRects().length > 0;
  };
  const name = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}`;
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.closest('option, script, style, .minutes-transcript-text, .minutes-summary-text')) continue;
    if (node.data.trim() && shown(parent)) out.push({ where: name(parent), text: node.data.trim() });
  }
  for (const el of document.body.querySelectorAll('[title], [placeholder], [aria-label], [alt]')) {
    if (el.closest('[aria-hidden="true"]')) continue;
    for (const attribute of ['title', 'placeholder', 'aria-label', 'alt']) {
      const value = el.getAttribute(attribute);
      if (value && value.trim() && (attribute === 'aria-label' || shown(el))) out.push({ where: `${name(el)}[${attribute}]`, text: value });
    }
  }
  for (const select of document.body.querySelectorAll('select')) {
    if (!shown(select) || [...select.options].some((o) => o.value === 'zh-CN')) continue;
    for (const option of select.options) out.push({ where: `${name(select)} option`, text: option.text });
  }
  for (const field of document.body.querySelectorAll('input, textarea')) {
    if (shown(field) && field.type !== 'hidden' && field.value && !field.readOnly) {
      // A value the page wrote (not the user) reads like the page's texts.
      if (field.dataset.pageValue !== undefined) out.push({ where: `${name(field)} value`, text: field.value });
    }
  }
  return out;
}

let dialog_requests = [];

function watch_dialogs(page) {
  page.on('request', (request) => {
    if (!request.url().includes('/__dz/dialog')) return;
    try {
      dialog_requests.push(JSON.parse(request.postData() ?? '{}'));
    } catch {
      // not a dialog request of the page's
    }
  });
}

// The strings of a dialog request a user sees: its title, message, buttons and filter names.
function dialog_strings(request) {
  const options = request.options ?? {};
  const out = [];
  // The proposed file name is the session's own title, which the user gave or the page stored.
  for (const key of ['title', 'message', 'okLabel', 'cancelLabel', 'buttons']) {
    const value = options[key];
    if (typeof value === 'string') out.push(value);
    if (Array.isArray(value)) out.push(...value.filter((v) => typeof v === 'string'));
  }
  if (typeof request.message === 'string') out.push(request.message);
  for (const filter of options.filters ?? []) if (typeof filter?.name === 'string') out.push(filter.name);
  return out;
}

async function set_locale(page, code) {
  await change_locale(page, code);
  await wait_for(async () => (await page.locator('.toolbar').innerText().catch(() => '')).includes(RESCAN[code]), `the toolbar in ${code}`);
}

const next_frames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

/**
 * What in the current state shows Chinese in `locale`, after its translation
 * frame. A text drawn by an event that arrives just then is translated on
 * the frame after it: only what is still there a moment later counts.
 */
async function chinese_shown(page, locale) {
  const look_once = async () => {
    await next_frames(page);
    const texts = await page.evaluate(collect_page_texts);
    return texts.filter((t) => chinese_in(t.text, locale)).map((t) => `${t.where}: ${JSON.stringify(t.text)}`);
  };
  const first = await look_once();
  if (!first.length) return first;
  await new Promise((resolve) => setTimeout(resolve, 300));
  const again = await look_once();
  return again.filter((found) => first.includes(found));
}

const findings = [];

/**
 * Looks at one state in every locale, at both sizes: `open` brings the page
 * back to the state after a change of language, where the change closes it
 * (a dialog), and `close` leaves it again before the next change; the state
 * itself must last while the five languages are looked at.
 */
async function look(page, state, { open, close } = {}) {
  try {
    await look_in_each_locale(page, state, { open, close });
  } finally {
    await page.setViewportSize(SIZES[0]);
    await set_locale(page, 'zh-CN');
  }
}

async function look_in_each_locale(page, state, { open, close }) {
  const name = state.replace(/[^a-z0-9]+/gi, '-');
  for (const locale of LOCALES) {
    await set_locale(page, locale);
    if (open) await open();
    const found = await chinese_shown(page, locale);
    for (const f of found) findings.push(`${state}, ${locale}: ${f}`);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await next_frames(page);
      for (const p of await layout_problems(page)) findings.push(`${state}, ${locale}, ${size.width}×${size.height}: ${p}`);
      if (artifacts) await page.screenshot({ path: path.join(artifacts, `tour-${name}-${size.width}-${locale}.png`) });
    }
    await page.setViewportSize(SIZES[0]);
    if (close) await close();
  }
}

/**
 * Opens one of the host's native dialogs in every locale (`trigger` clicks
 * what opens it, found without its text) and checks what the page asks the
 * dialog to show: the dialog is answered as cancelled.
 */
async function look_at_dialog(run, state, trigger) {
  const { page } = run;
  try {
    for (const locale of LOCALES) {
      await set_locale(page, locale);
      const before = dialog_requests.length;
      await run.control('dialogs', { answers: [null] });
      await trigger();
      await wait_for(async () => dialog_requests.length > before, `the ${state} dialog in ${locale}`);
      const request = dialog_requests[dialog_requests.length - 1];
      const strings = dialog_strings(request);
      if (!strings.some((text) => text.trim())) findings.push(`${state}, ${locale}: the dialog has no title or message`);
      // A file dialog's buttons are the page's, and the host draws its own words in the page's locale.
      const options = request.options ?? {};
      if (request.op !== 'message') {
        if (!options.okLabel?.trim() || !options.cancelLabel?.trim()) findings.push(`${state}, ${locale}: the dialog's buttons have no labels`);
        if (options.locale !== locale) findings.push(`${state}, ${locale}: the dialog is asked for in ${JSON.stringify(options.locale)}`);
      }
      for (const text of strings) if (chinese_in(text, locale)) findings.push(`${state} dialog, ${locale}: ${JSON.stringify(text)}`);
    }
  } finally {
    await set_locale(page, 'zh-CN');
  }
}

function assert_no_findings(what) {
  assert.deepEqual(findings.splice(0), [], what);
}

async function go(page, label_zh) {
  await page.locator('.nav-item', { hasText: label_zh }).first().click();
}

const row = (page, label) =>
  page.locator('.info-row', { has: page.locator('.info-row-label', { hasText: new RegExp(`^${label}$`) }) }).locator('strong').first();

const aside_title = (page) => page.locator('.upgrade-aside h4').innerText();

/**
 * Holds the answers of the named commands from the page until `release()`:
 * the back end does the work at once, the page stays in the state that
 * waits for its answer. `release()` resolves once the held answers are in.
 */
async function hold_commands(page, names) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const answers = [];
  const handler = (route) => {
    if (!names.includes(route.request().postDataJSON()?.cmd)) return route.continue();
    const answered = (async () => {
      const response = await route.fetch({ timeout: 0 });
      await released;
      await route.fulfill({ response });
    })();
    answers.push(answered);
    return answered;
  };
  await page.route('**/__dz/invoke', handler);
  return async () => {
    release();
    await Promise.all(answers);
    await page.unroute('**/__dz/invoke', handler);
  };
}

/** The last lines the application log holds. */
function log_tail(run) {
  const dir = path.join(run.data_dir, 'logs');
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('').split('\n').slice(-25).join('\n');
}

function scratch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-tour-'));
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

describe('every screen in every language', () => {
  test('with no device connected', async () => {
    const fx = scratch();
    const scenario = path.join(fx.dir, 'scenario.json');
    fs.writeFileSync(scenario, JSON.stringify({ devices: [] }));
    const run = await start_page_host({ host_bin, scenario });
    try {
      const { page } = run;
      watch_dialogs(page);
      await page.goto(run.url);
      await sign_in(page);
      await look(page, 'no device home');
      await go(page, '设备设置');
      await look(page, 'no device settings');
      await go(page, '升级');
      await look(page, 'no device upgrade local');
      await page.locator('.upgrade-mode button').first().click();
      await look(page, 'no device upgrade online');
      await go(page, 'AI 纪要');
      await look(page, 'minutes empty');
      assert_no_findings('no device');
    } finally {
      await run.stop();
      fx.remove();
    }
  });

  describe('with a receiver, its transmitters, a charge case and a serial console', () => {
    let fx, run, site, page, image, firmware, package_file;
    const rx_version = { code: 65792, name: 'V1.1.0', sn: 'E2E-RX-0001', protocolVersion: 3, capabilities: 640 };
    const ota_unit = (extra = {}) => ({
      image: 'fw/ota_upd.bin', versionAfter: { code: 66051, name: 'V1.2.3' }, ready: { delayMs: 10 },
      highSpeed: { vanishMs: 80, eraseMs: 200 }, rebootMs: 100, ...extra,
    });

    async function use_manifest(name) {
      await go(page, '内部配置');
      const field = page.locator('.internal-field', { hasText: '固件更新源' }).locator('input');
      await field.fill(`${site.origin}/${name}`);
      await field.press('Enter');
      await go(page, '升级');
      await page.locator('.upgrade-mode button').first().click();
    }

    before(async () => {
      fx = scratch();
      fs.mkdirSync(path.join(fx.dir, 'fw'));
      image = ota_image(40960);
      firmware = path.join(fx.dir, 'fw', 'ota_upd.bin');
      fs.writeFileSync(firmware, image);
      fs.writeFileSync(path.join(fx.dir, 'fw', 'fw_ver.txt'), 'version_name=V1.2.3\n');
      // The site offers a package, whose manifest names the version the upgrade compares.
      package_file = path.join(fx.dir, 'fw', 'rq52_rx_V1.2.3.rq52fw');
      execFileSync('python3', ['-c', [
        'import hashlib, json, sys, zipfile',
        'image = open(sys.argv[1], "rb").read()',
        'with zipfile.ZipFile(sys.argv[2], "w") as z:',
        '    z.writestr("manifest.json", json.dumps({"target": "rx", "payload": "ota_upd.bin", "version": "V1.2.3",',
        '        "version_code": "0x010203", "sha256": hashlib.sha256(image).hexdigest()}))',
        '    z.writestr("ota_upd.bin", image)',
      ].join('\n'), firmware, package_file]);
      const tx = (online) => ({ online, battery: 60, version: { code: 65792, name: 'V1.1.0', capabilities: 128 } });
      const scenario = path.join(fx.dir, 'scenario.json');
      fs.writeFileSync(scenario, JSON.stringify({
        timings: { upgradeTimeScale: 0.02, serialTimeScale: 0.05 },
        devices: [
          {
            role: 'rx', serial: 'E2E-RX-0001',
            self: { online: true, battery: 80, version: rx_version, ota: ota_unit() },
            slots: [
              { paired: true, audioReady: true, dataReady: true, tx: tx(true) },
              { paired: true, tx: tx(false) },
            ],
          },
          { role: 'box', serial: 'E2E-BOX-0003', self: { online: true, battery: 90, version: { code: 65536, name: 'V1.0.0' } } },
        ],
        serial: [{
          port: 'ttyRX', type: 'usb', vid: 2748, pid: 239, product: 'RQ52 RX', log: 'vsync 60\r\n', logIntervalMs: 20,
          fwver: { name: '2.1.0', board: 'rx_lrq52_main', sn: 'ab12cd' },
          ota: { requestSize: 4096, newVersion: '2.2.0', install: 'versionLine' },
        }],
        audio: {
          defaultInput: 'Mic',
          devices: [{ name: 'Mic', ranges: [{ channels: 2, minRate: 44100, maxRate: 48000, format: 'I16' }] }],
          signal: { frequencyHz: 440, amplitude: 0.5 },
        },
      }));
      run = await start_page_host({ host_bin, scenario });
      page = run.page;
      watch_dialogs(page);
      const sha = sha256(image);
      const offered = fs.readFileSync(package_file);
      const offer = (version, extra) => JSON.stringify({ packages: [{ target: 'rx', version, size: image.length, ...extra }] });
      site = await start_download_site({ run, build_dir, routes: {
        '/offer.json': { body: offer('1.2.3', { url: '{origin}/fw/rq52_rx_V1.2.3.rq52fw', sha256: sha256(offered), size: offered.length }) },
        '/fw/rq52_rx_V1.2.3.rq52fw': { file: package_file },
        '/slow.json': { body: offer('1.2.3', { url: '{origin}/fw/slow.bin', sha256: sha }) },
        '/bad.json': { body: offer('1.2.3', { url: '{origin}/fw/ota.bin', sha256: '0'.repeat(64) }) },
        '/fw/ota.bin': { file: firmware },
        '/fw/slow.bin': { file: firmware, bytesPerSecond: 2000 },
      } });
      await page.goto(run.url);
      await sign_in(page);
      await wait_for(async () => (await page.locator('.home-device-card').count()) >= 2, 'the device cards', 30000);
      await page.keyboard.press('Control+Shift+D');
      await page.waitForSelector('.nav-divider');
    });

    after(async () => {
      site?.stop();
      await run?.stop();
      fx?.remove();
    });

    test('home, settings with the RF pairing panel, popover and help', async () => {
      await go(page, '首页');
      await look(page, 'home');
      await go(page, '设备设置');
      await wait_for(async () => (await page.locator('.rf-pair').count()) === 1, 'the RF pairing panel', 30000);
      await look(page, 'settings');
      // Pairing that runs: the pair command's answer is held.
      const release = await hold_commands(page, ['rf_pair_start', 'start_rf_pair', 'rf_pair']);
      await page.locator('.rf-pair button.primary').click();
      await look(page, 'rf pairing running');
      await release();
      await wait_for(async () => !(await page.locator('.rf-pair button.primary').isDisabled()), 'the pairing run to end', 90000);
      await look(page, 'rf pairing after');
      await look(page, 'settings popover', { open: () => page.click('.settings-button') });
      await look(page, 'help', { open: async () => {
        await page.click('.settings-button');
        await page.click('.help-button');
      } });
      assert_no_findings('home and settings');
    });

    test('upgrade online: checking, downloading, failed, writing, success', async () => {
      await use_manifest('offer.json');
      await wait_for(async () => (await row(page, '最新版本').innerText().catch(() => '')) === '1.2.3', 'the offer', 30000);
      await look(page, 'upgrade online offer');
      const release_check = await hold_commands(page, ['check_firmware_update']);
      await page.locator('.online-panel button', { hasText: '检查固件' }).click().catch(() => {});
      await look(page, 'upgrade online checking');
      await release_check();
      await use_manifest('slow.json');
      await page.click('.online-panel button:has-text("开始升级")');
      await wait_for(async () => (await aside_title(page)) === '正在下载', 'the download', 30000);
      await look(page, 'upgrade online downloading');
      await page.click('.upgrade-aside button:has-text("取消")');
      await wait_for(async () => (await aside_title(page)) === '等待操作', 'idle again', 30000);
      await use_manifest('bad.json');
      await page.click('.online-panel button:has-text("开始升级")');
      await wait_for(async () => (await aside_title(page)) === '升级失败', 'the failed run', 60000);
      await look(page, 'upgrade online failed');
      await use_manifest('offer.json');
      const release_write = await hold_commands(page, ['prepare_upgrade']);
      await page.click('.online-panel button:has-text("开始升级")');
      // The check, the download and its inspection come first: an instrumented build on a loaded machine takes a while.
      await wait_for(async () => ['正在升级', '正在应用更新'].includes(await aside_title(page)), 'the write', 180000);
      await look(page, 'upgrade online writing');
      await release_write();
      await wait_for(async () => (await aside_title(page)) === '升级完成', 'the success', 180000)
        .catch((error) => { throw new Error(`${error.message}; the log ends with:\n${log_tail(run)}`); });
      await look(page, 'upgrade online success');
      assert_no_findings('upgrade online');
    });

    test('upgrade local and serial: idle, a file of the same version, the serial console', async () => {
      await go(page, '升级');
      await page.locator('.upgrade-mode button').nth(1).click();
      await look(page, 'upgrade local idle');
      await look_at_dialog(run, 'firmware file', () => page.click('.local-panel .firmware-path-row button'));
      await run.control('dialogs', { answers: [firmware] });
      await page.click('.local-panel button:has-text("选择固件")');
      await wait_for(async () => (await row(page, '所选固件版本').innerText().catch(() => '')) === 'V1.2.3', 'the chosen file', 30000);
      await look(page, 'upgrade local same version');
      // The serial console is a choice of its own in the device row.
      await page.locator('button', { hasText: /^串口升级$/ }).click();
      await wait_for(async () => (await page.locator('.serial-port-select').count()) === 1, 'the serial upgrade panel', 30000);
      await look(page, 'upgrade serial idle');
      assert_no_findings('upgrade local and serial');
    });

    test('capture, diagnostics, protocol and internal pages', async () => {
      for (const [label, state] of [['截图', 'capture'], ['诊断', 'diagnostics'], ['协议', 'protocol'], ['内部配置', 'internal']]) {
        await go(page, label);
        await look(page, state);
      }
      assert_no_findings('advanced pages');
    });

    test('AI minutes: recording, a session, its dialogs and the upload consent', async () => {
      const record_button = page.locator('.minutes-page .panel-head button.primary');
      const open_minutes = async () => {
        if (!(await page.locator('.minutes-page').count())) await page.locator('.nav-item').first().click();
        await page.waitForSelector('.minutes-page');
      };
      const pick_session = async () => {
        await open_minutes();
        await page.locator('.session-pick').first().click();
      };
      await go(page, 'AI 纪要');
      await wait_for(async () => !(await record_button.isDisabled()), 'an audio input', 30000);
      await record_button.click();
      await wait_for(async () => (await record_button.innerText()) === '停止录制', 'the recording', 30000);
      await look(page, 'minutes recording', { open: open_minutes });
      await open_minutes();
      await wait_for(async () => (await record_button.innerText()) === '停止录制', 'the recording after the tour', 30000);
      await record_button.click();
      await wait_for(async () => (await page.locator('.session-pick').count()) >= 1, 'the session', 30000);
      await look(page, 'minutes with a session', { open: pick_session });
      await look_at_dialog(run, 'minutes import', () => page.locator('.minutes-page .panel-head .button-row button').nth(1).click());
      await look_at_dialog(run, 'minutes delete', async () => {
        await open_minutes();
        await page.locator('.session-delete').first().click();
      });
      const upload_button = page.locator('.minutes-page button.primary').nth(1);
      await look(page, 'minutes consent', { open: async () => {
        await pick_session();
        await upload_button.click();
        await page.waitForSelector('.minutes-dialog');
      }, close: () => page.locator('.minutes-dialog button').first().click() });
      await pick_session();
      await upload_button.click();
      await page.locator('.minutes-dialog button.primary').click();
      await wait_for(async () => (await page.locator('.minutes-page button', { hasText: 'TXT' }).count()) === 1, 'the minutes from the cloud', 90000);
      await look(page, 'minutes from the cloud', { open: pick_session });
      await look_at_dialog(run, 'minutes export', async () => {
        await pick_session();
        await page.locator('.minutes-page button', { hasText: 'TXT' }).click();
      });
      assert_no_findings('AI minutes');
    });
  });
});
