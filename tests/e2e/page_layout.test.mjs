// The page's layout in headless Chromium, judged from element boxes: the
// upgrade page's side panel beside its panel, a path field wide enough for a
// path, chips and callouts on a background of their own, no page that scrolls
// sideways, no text outside its card or over a neighbouring control or text
// of its card, sidebar icons at their size and the
// page's own controls (no browser-default select or field, no option cut in
// its select, no icon touching its label), in zh-CN, en-US and de-DE at the
// window's first size (1180×760) and in those and fr-FR at its minimum
// (920×620).
// The upgrade page is looked at in the state that a failed relay write
// leaves: a parallel write to TX1 and TX2 that the back end refuses because
// TX2 never gets ready, TX1 rescued on its own, TX2's rescue refused too;
// then during a direct write to the receiver and after its success, with a
// firmware file named as builds name them; while that write's progress
// redraws the page, Escape pressed as the settings popover opens closes it.
// The capture page is looked at with the path of a capture in its rows.
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (fake account service)
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { close_settings_popover, sign_in, start_page_host, wait_for, ota_image, sha256 } from './harness.mjs';
import { sideways_scroll, text_outside_cards, text_overlaps } from './layout_checks.mjs';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

const SIZES = [
  { width: 1180, height: 760 },
  { width: 920, height: 620 },
];
const LOCALES = ['zh-CN', 'en-US', 'de-DE', 'fr-FR'];
// French, long-worded like German, is looked at where room is least.
const LOCALES_AT = (size) => (size.width === 920 ? LOCALES : LOCALES.filter((l) => l !== 'fr-FR'));
// The toolbar's rescan button in each locale: the sign that the shell is translated.
const RESCAN = { 'zh-CN': '重新扫描', 'en-US': 'Rescan', 'de-DE': 'Erneut suchen', 'fr-FR': 'Relancer la recherche' };
// A firmware file named as the firmware builds name theirs.
const BUILD_FILE = 'RQ52_RX_main_release_V1.2.3_build20250101.bin';
// The failed run's callout as each locale shows it.
const FAILED_CALLOUT = {
  'zh-CN': /^升级未完成。请重新连接设备后重试；如果多次失败，请导出诊断信息并联系售后。/,
  'en-US': /^The upgrade did not finish\. Reconnect the device and try again; if it keeps failing, export diagnostics and contact support\./,
  'de-DE': /^Die Aktualisierung wurde nicht abgeschlossen\. Verbinden Sie das Gerät erneut/,
  'fr-FR': /^La mise à jour n'est pas terminée\. Reconnectez l'appareil et réessayez/,
};
const ota_unit = (extra = {}) => ({
  image: 'fw/ota_upd.bin', versionAfter: { code: 66051, name: 'V1.2.3' }, ready: { delayMs: 10 },
  highSpeed: { vanishMs: 80, eraseMs: 200 }, rebootMs: 100, ...extra,
});
const tx = (extra) => ({ online: true, battery: 60, version: { code: 65792, name: 'V1.1.0', capabilities: 128 }, ota: ota_unit(extra) });

const row = (page, label) =>
  page.locator('.info-row', { has: page.locator('.info-row-label', { hasText: new RegExp(`^${label}$`) }) }).locator('strong').first();

async function set_locale(page, code) {
  await page.click('.settings-button');
  await page.selectOption('.popover-row select', code);
  await close_settings_popover(page);
  // The shell is rebuilt and translated after drawing: wait for the rescan button's text.
  await wait_for(async () => (await page.locator('.toolbar button.primary').innerText()) === RESCAN[code], `the ${code} toolbar`);
}

/** Opens the settings popover and presses Escape in the same moment. */
async function escape_as_it_opens(page) {
  await page.evaluate(() => document.querySelector('.settings-button').click());
  await close_settings_popover(page);
  assert.equal(await page.locator('.app-settings-popover').count(), 0, 'the settings popover closed');
}

async function shot(page, name) {
  if (artifacts) await page.screenshot({ path: path.join(artifacts, name) });
}

/**
 * Controls a user sees as the browser's own: a select with the engine's
 * arrow or square corners, a text field with square corners, a select
 * whose chosen option is cut, and a button whose icon touches its label.
 */
function control_faults(page) {
  return page.evaluate(() => {
    const found = [];
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const name = (el) => `${el.tagName.toLowerCase()}${el.className ? `.${String(el.className).trim().split(/\s+/).join('.')}` : ''}` +
      ` "${(el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 30)}"`;
    const fields = 'select, textarea, input[type="text"], input[type="password"], input[type="number"]';
    for (const el of document.querySelectorAll(fields)) {
      if (!shown(el)) continue;
      const style = getComputedStyle(el);
      if (parseFloat(style.borderTopLeftRadius) < 4) found.push(`${name(el)}: square corners`);
      if (el.tagName !== 'SELECT') continue;
      if (style.appearance !== 'none') found.push(`${name(el)}: the browser's own select`);
      const option = el.selectedOptions[0];
      if (!option) continue;
      const probe = document.createElement('span');
      probe.style.font = style.font;
      probe.style.position = 'absolute';
      probe.style.whiteSpace = 'pre';
      probe.textContent = option.textContent;
      document.body.append(probe);
      const needed = probe.getBoundingClientRect().width;
      probe.remove();
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      if (needed > room + 1) found.push(`${name(el)}: "${option.textContent}" needs ${Math.round(needed)} px, has ${Math.round(room)}`);
    }
    for (const icon of document.querySelectorAll('button > svg')) {
      if (!shown(icon)) continue;
      const text = [...icon.parentElement.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim());
      if (!text) continue;
      const range = document.createRange();
      range.selectNodeContents(text);
      const words = [...range.getClientRects()].find((r) => r.width > 0);
      const gap = words ? words.left - icon.getBoundingClientRect().right : Infinity;
      if (gap < 4) found.push(`${name(icon.parentElement)}: the icon is ${gap.toFixed(1)} px from its label`);
    }
    return found;
  });
}

async function assert_fits(page, where) {
  assert.deepEqual(await sideways_scroll(page), [], `${where}: scrolls sideways`);
  assert.deepEqual(await text_outside_cards(page), [], `${where}: text outside its card`);
  assert.deepEqual(await text_overlaps(page), [], `${where}: text over its neighbour`);
  assert.deepEqual(await control_faults(page), [], `${where}: controls`);
}

/** The element's own background colour, and the first non-transparent one behind it. */
function backgrounds(locator) {
  return locator.evaluate((el) => {
    const clear = (c) => c === 'transparent' || /^rgba\(.*,\s*0\)$/.test(c);
    const own = getComputedStyle(el).backgroundColor;
    let behind = 'rgb(255, 255, 255)';
    for (let e = el.parentElement; e; e = e.parentElement) {
      const c = getComputedStyle(e).backgroundColor;
      if (!clear(c)) {
        behind = c;
        break;
      }
    }
    return { own: clear(own) ? null : own, behind };
  });
}

/** Width of the text field's content box and of `n` digits in its font. */
function field_room(locator, n) {
  return locator.evaluate((input, count) => {
    const style = getComputedStyle(input);
    const probe = document.createElement('span');
    probe.style.font = style.font;
    probe.style.position = 'absolute';
    probe.style.whiteSpace = 'pre';
    probe.textContent = '0'.repeat(count);
    document.body.append(probe);
    const needed = probe.getBoundingClientRect().width;
    probe.remove();
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { room, needed };
  }, n);
}

/**
 * Sidebar icons drawn at another size than their own (squeezed by a long
 * label), or out of the column that the other icons stand in (a short label
 * centred in its row).
 */
function resized_icons(page) {
  return page.evaluate(() => {
    const icons = [...document.querySelectorAll('.sidebar .nav-item .icon')];
    const column = icons.length ? icons[0].getBoundingClientRect().left : 0;
    return icons.flatMap((icon) => {
      const { left, width, height } = icon.getBoundingClientRect();
      const size = Number(icon.getAttribute('width'));
      const label = icon.closest('.nav-item').innerText.trim();
      const found = [];
      if (Math.abs(width - size) >= 0.5 || Math.abs(height - size) >= 0.5) found.push(`"${label}": icon ${width.toFixed(1)}×${height.toFixed(1)}, not ${size}×${size}`);
      if (Math.abs(left - column) >= 0.5) found.push(`"${label}": icon at x ${left.toFixed(1)}, the column is at ${column.toFixed(1)}`);
      return found;
    });
  });
}

/** Runs `check(where, size, locale)` at both sizes in every locale, and returns to 1180×760 in zh-CN. */
async function each_view(page, check) {
  try {
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const locale of LOCALES_AT(size)) {
        await set_locale(page, locale);
        await check(`${size.width}×${size.height}, ${locale}`, size, locale);
      }
    }
  } finally {
    await page.setViewportSize(SIZES[0]);
    await set_locale(page, 'zh-CN');
  }
}

/** The side panel to the right of the upgrade panel, level with it, inside the window; the path field; nothing sticks out. */
async function assert_upgrade_layout(page, where, size) {
  const panel = await page.locator('.upgrade-panel').boundingBox();
  const aside = await page.locator('.upgrade-aside').boundingBox();
  assert.ok(aside.x >= panel.x + panel.width - 1,
    `${where}: the side panel (x ${aside.x}) starts right of the panel (which ends at ${panel.x + panel.width})`);
  assert.ok(aside.y < panel.y + panel.height && panel.y < aside.y + aside.height,
    `${where}: the side panel (y ${aside.y}-${aside.y + aside.height}) stands beside the panel (y ${panel.y}-${panel.y + panel.height})`);
  assert.ok(aside.x + aside.width <= size.width, `${where}: the side panel ends inside the window`);
  const { room, needed } = await field_room(page.locator('.firmware-path-row input'), 40);
  assert.ok(room >= needed, `${where}: the path field holds ${Math.round(room)} px, 40 characters need ${Math.round(needed)} px`);
  await assert_fits(page, where);
}

describe('page layout', () => {
  let dir, image, firmware, build_image, build_firmware, run;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-layout-'));
    fs.mkdirSync(path.join(dir, 'fw'));
    image = ota_image(40960);
    firmware = path.join(dir, 'fw', 'ota_upd.bin');
    fs.writeFileSync(firmware, image);
    // The receiver's own firmware, a different image under a build's file name.
    build_image = ota_image(53248);
    build_firmware = path.join(dir, 'fw', BUILD_FILE);
    fs.writeFileSync(build_firmware, build_image);
    fs.writeFileSync(path.join(dir, 'fw', 'fw_ver.txt'), 'version_name=V1.2.3\n');
    const scenario = path.join(dir, 'scenario.json');
    fs.writeFileSync(scenario, JSON.stringify({
      timings: { upgradeTimeScale: 0.02 },
      devices: [{
        role: 'rx', serial: 'E2E-RX-0001',
        self: {
          online: true, battery: 80, version: { code: 65792, name: 'V1.1.0', sn: 'E2E-RX-0001', protocolVersion: 3, capabilities: 640 },
          ota: ota_unit({ image: `fw/${BUILD_FILE}` }),
        },
        slots: [
          { paired: true, audioReady: true, dataReady: true, tx: tx() },
          // TX2 never reports ready for a transfer, alone or in a parallel write.
          { paired: true, audioReady: true, dataReady: true, tx: tx({ faults: [{ phase: 'ready', kind: 'deviceError' }] }) },
        ],
      }],
    }));
    run = await start_page_host({ host_bin, scenario });
    await run.page.goto(run.url);
    await sign_in(run.page);
  });

  after(async () => {
    await run?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const log_text = () => {
    const logs = path.join(run.data_dir, 'logs');
    return fs.existsSync(logs) ? fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8')).join('') : '';
  };

  async function flash_of(serial, target) {
    const entry = (await run.control('sim', { op: 'flash' })).find((e) => e.serial === serial && e.target === target);
    assert.ok(entry, `flash entry ${serial}/${target}`);
    return entry.sha256;
  }

  const title = () => run.page.locator('.upgrade-aside h4').innerText();

  test('upgrade relay failed: a refused parallel write is rescued per TX in target order; TX2 stays failed, so the run ends "failed"', async () => {
    const { page } = run;
    await page.locator('.nav-item', { hasText: '升级' }).first().click();
    await page.click('button:has-text("本地升级")');
    await wait_for(async () => (await page.locator('.target-status').count()) === 2, 'two TX chips', 30000);
    await page.click('button:has-text("全选在线 TX")');
    await run.control('dialogs', { answers: [firmware] });
    await page.click('.local-panel button:has-text("选择固件")');
    await wait_for(async () => (await row(page, '所选固件版本').innerText().catch(() => '')) === 'V1.2.3', 'the file chosen');
    await page.click('.local-panel button:has-text("开始升级")');
    await wait_for(async () => (await title()) === 'TX1, TX2 升级未完成', 'the failed verdict', 240000)
      .catch(async (error) => { throw new Error(`${error.message} (title "${await title()}"); log:\n${log_text().slice(-1500)}`); });

    assert.match(await page.locator('.upgrade-callout.error').innerText(), /^升级未完成。请重新连接设备后重试；如果多次失败，请导出诊断信息并联系售后。/);
    assert.ok(await page.locator('.upgrade-callout.error button:has-text("导出诊断信息")').count());
    const chips = await page.locator('.target-status').allInnerTexts();
    assert.match(chips[0], /TX1[\s\S]*V1\.2\.3[\s\S]*补救成功/);
    assert.match(chips[1], /TX2[\s\S]*V1\.1\.0[\s\S]*补救失败/);
    // The page appends its log lines in the background: wait for the last one.
    const closing = 'RX 转发 TX1, TX2：等待目标确认超时或部分失败，success=TX1 failed=TX2 target_online=1';
    await wait_for(() => log_text().includes(closing), 'the closing log line', 20000)
      .catch((error) => { throw new Error(`${error.message}; the log ends with:\n${log_text().split('\n').slice(-25).join('\n')}`); });
    const log = log_text();
    assert.match(log, /并行升级未能启动，将自动改为逐个升级：.*ready_rejected/);
    assert.match(log, /TX2 自动补救失败：.*ready_rejected/);
    // The back end's own lines are written in call order: the parallel write, then TX1 alone, then TX2 alone.
    const writes = log.split('\n').filter((l) => l.includes('legacy ota prepared:'))
      .map((l) => /target_map=(0x[0-9a-f]+) parallel=(\w+)/.exec(l)?.slice(1).join(' '))
      .filter((w, i, all) => w !== all[i - 1]);
    assert.deepEqual(writes, ['0x03 true', '0x01 false', '0x02 false']);
    assert.equal(await flash_of('E2E-RX-0001', 2), sha256(image));
    assert.equal(await flash_of('E2E-RX-0001', 3), null);
  });

  test('upgrade page after the failed relay: the side panel beside its panel, a path field for 40 characters, chips and callouts on their own background', async () => {
    const { page } = run;
    await page.waitForSelector('.upgrade-callout');
    await each_view(page, async (where, size, locale) => {
      where = `upgrade page failed, ${where}`;
      await assert_upgrade_layout(page, where, size);
      // The callout is drawn again in each locale from its Chinese text, not from the last locale's.
      const callout = await page.locator('.upgrade-callout.error').innerText();
      assert.match(callout, FAILED_CALLOUT[locale], `${where}: the callout`);
      if (locale !== 'en-US') assert.doesNotMatch(callout, /The upgrade did not finish/, `${where}: no English left`);
      for (const selector of ['.target-status.success', '.target-status.failed', '.upgrade-callout']) {
        const { own, behind } = await backgrounds(page.locator(selector).first());
        assert.ok(own && own !== behind, `${where}: ${selector} has a background of its own (${own} on ${behind})`);
      }
      await shot(page, `layout-upgrade-${size.width}-${locale}.png`);
    });
  });

  test(`upgrade direct with ${BUILD_FILE}: the side panel holds its text during the write and after the success`, async () => {
    const { page } = run;
    await page.locator('.target-selector button', { hasText: /^RX/ }).click();
    await run.control('dialogs', { answers: [build_firmware] });
    await page.click('.local-panel button:has-text("选择固件")');
    await wait_for(async () => (await row(page, '所选固件版本').innerText().catch(() => '')) === 'V1.2.3', 'the build file chosen');
    // The write's answer is held back until the layout has been looked at, so
    // the page stays in the write; the back end has written the whole image.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    let written;
    const write_done = new Promise((resolve) => { written = resolve; });
    let answered = Promise.resolve();
    await page.route('**/__dz/invoke', (route) => {
      if (route.request().postDataJSON()?.cmd !== 'prepare_upgrade') return route.continue();
      answered = (async () => {
        const response = await route.fetch({ timeout: 0 });
        written();
        await released;
        await route.fulfill({ response });
      })();
      return answered;
    });
    try {
      let transferred = false;
      write_done.then(() => { transferred = true; });
      await page.click('.local-panel button:has-text("开始升级")');
      // While the write's progress redraws the page, an Escape pressed the
      // moment the popover opens closes it (at least once, however soon the transfer ends).
      do {
        await escape_as_it_opens(page);
      } while (!transferred);
      await write_done;
      await wait_for(async () => (await page.locator('.upgrade-progress[aria-label="写入设备"]').count()) === 1, 'the write bar');
      // The write cannot be stopped, so nobody signs out under it.
      await page.click('.settings-button');
      assert.ok(await page.locator('.app-settings-popover button', { hasText: '退出' }).isDisabled(), 'sign-out during the write');
      await close_settings_popover(page);
      await each_view(page, async (where, size, locale) => {
        where = `upgrade page writing, ${where}`;
        assert.equal(await page.locator('.upgrade-aside.phase-upgrading').count(), 1, `${where}: still writing`);
        assert.equal(await page.locator('.upgrade-aside-file').innerText(), BUILD_FILE, `${where}: the file name`);
        await assert_upgrade_layout(page, where, size);
        await shot(page, `layout-upgrade-writing-${size.width}-${locale}.png`);
      });
    } finally {
      // The page gets the write's answer before the route goes.
      release();
      await answered;
      await page.unroute('**/__dz/invoke');
    }
    await wait_for(async () => (await title()) === '升级完成', 'the success', 180000)
      .catch(async (error) => { throw new Error(`${error.message} (title "${await title()}"); log:\n${log_text().slice(-1500)}`); });
    assert.equal(await row(page, '固件文件').innerText(), BUILD_FILE);
    assert.equal(await row(page, '完成状态').innerText(), '设备已重连并确认');
    assert.equal(await flash_of('E2E-RX-0001', 1), sha256(build_image));
    await each_view(page, async (where, size, locale) => {
      await assert_upgrade_layout(page, `upgrade page success, ${where}`, size);
      // The whole side panel in the picture, at the small size too.
      await page.locator('.upgrade-aside').scrollIntoViewIfNeeded();
      await shot(page, `layout-upgrade-success-${size.width}-${locale}.png`);
    });
  });

  test('every page at 1180×760 and 920×620, in zh-CN, en-US, de-DE (and fr-FR at 920×620): nothing scrolls sideways, no text leaves its card, icons keep their size, controls are the page\'s own', async () => {
    const { page } = run;
    await page.keyboard.press('Control+Shift+D');
    await page.waitForSelector('.nav-divider');
    // One capture, so the capture page's rows hold a real file's path.
    await page.locator('.nav-item', { hasText: '截图' }).click();
    await wait_for(async () => (await page.locator('.ui-capture-capability').innerText()) === 'HID 截图可用', 'the capture capability');
    await page.locator('button', { hasText: '截取当前屏' }).click();
    await wait_for(async () => (await row(page, '最近文件').innerText()).endsWith('_rx_ui.png'), 'the capture\'s file', 60000)
      .catch((error) => { throw new Error(`${error.message}; the log ends with:\n${log_text().split('\n').slice(-10).join('\n')}`); });
    await each_view(page, async (where, size, locale) => {
      const pages = page.locator('.sidebar .nav-item:not(.settings-button)');
      const count = await pages.count();
      assert.equal(count, 8, 'four main and four advanced pages');
      assert.deepEqual(await resized_icons(page), [], `sidebar, ${where}: icons keep their size and column`);
      for (let i = 0; i < count; i += 1) {
        await pages.nth(i).click();
        const title = await page.locator('.toolbar h1').innerText();
        await assert_fits(page, `${title}, ${where}`);
        if (i === 2) {
          // The upgrade page's other mode.
          await page.locator('.upgrade-mode button').first().click();
          await assert_fits(page, `${title} online, ${where}`);
          if (size.width === 920) await shot(page, `layout-upgrade-online-920-${locale}.png`);
          await page.locator('.upgrade-mode button').nth(1).click();
        }
        if (i === 4 && size.width === 920) await shot(page, `layout-capture-920-${locale}.png`);
        if (i === 3) await shot(page, `layout-settings-${size.width}-${locale}.png`);
      }
      await page.click('.settings-button');
      await assert_fits(page, `settings popover, ${where}`);
      await shot(page, `layout-popover-${size.width}-${locale}.png`);
      await page.click('.help-button');
      await assert_fits(page, `help, ${where}`);
    });
  });
});
