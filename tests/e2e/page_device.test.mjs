// The device screens of the page in headless Chromium, through the test host
// with the simulator playing a receiver (TX1 online with a battery, TX2
// paired and offline, slot 3 ready to pair) and one transmitter on USB.
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (for the fake account service)
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { close_settings_popover, sign_in, start_page_host, wait_for } from './harness.mjs';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

let run, page;

async function shot(name) {
  if (artifacts) await page.screenshot({ path: path.join(artifacts, name), fullPage: false });
}

async function set_locale(code) {
  await page.click('.settings-button');
  await page.selectOption('select[aria-label="界面语言"], .popover-row select', code);
  await close_settings_popover(page);
}

async function go(label_zh) {
  await page.locator('.nav-item', { hasText: label_zh }).first().click();
}

before(async () => {
  run = await start_page_host({ host_bin, scenario: fileURLToPath(new URL('scenario_page.json', import.meta.url)) });
  page = run.page;
  await page.goto(run.url);
  await sign_in(page);
});

after(async () => {
  await run?.stop();
});

test('home: cards of the RX and the USB TX with version and SN, and the toolbar summary', async () => {
  await wait_for(async () => (await page.locator('.home-device-card').count()) === 2, 'two device cards');
  await wait_for(
    async () => !(await page.locator('.home-device-cards').innerText()).includes('版本待读取'),
    'both versions read',
  );
  const cards = await page.locator('.home-device-card').allInnerTexts();
  assert.match(cards[0], /RX 接收器 · V1\.1\.1/);
  assert.match(cards[0], /SN：E2E-RX-0001/);
  assert.match(cards[1], /TX 发射器 · V2\.0\.2/);
  assert.match(cards[1], /SN：E2E-TX-0002/);
  // The TX's slot comes with the receiver's tree, which may be read after the cards.
  const summary = () => page.locator('.toolbar small').innerText();
  await wait_for(async () => /（TX1）$/.test(await summary()), 'the TX slot in the toolbar');
  assert.match(await summary(), /^已连接 2 个设备：RX 0001、TX 0002（TX1）$/);
  assert.match(await page.locator('.product-hero h2').innerText(), /2 个设备已连接/);
  await shot('home-zh-CN.png');
  await set_locale('en-US');
  await wait_for(async () => (await page.locator('.toolbar h1').innerText()) === 'Home', 'the English title');
  assert.equal(await page.locator('.toolbar small').innerText(), 'Connected: 2 devices · RX 0001, TX 0002 (TX1)');
  await shot('home-en-US.png');
  // Straight from English to German: the shell is translated again from its
  // Chinese texts, not from the English ones.
  await set_locale('de-DE');
  await wait_for(async () => !['Home', '首页'].includes(await page.locator('.toolbar h1').innerText()), 'the German title');
  assert.doesNotMatch(await page.locator('.sidebar').innerText(), /Home|Settings|Upgrade/);
  assert.equal(await page.locator('.toolbar small').innerText(), 'Verbunden: 2 Geräte · RX 0001, TX 0002 (TX1)');
  assert.equal(await page.locator('.product-hero h2').innerText(), '2 Geräte verbunden');
  await shot('home-de-DE.png');
  await set_locale('zh-CN');
  await wait_for(async () => (await page.locator('.toolbar h1').innerText()) === '首页', 'the Chinese title');
});

async function settings_of(target) {
  const rx = await page.evaluate(() => window.__dzBridge.invoke('scan_devices', {}));
  const path_of_rx = rx.find((e) => e.source === 'RX USB' && /col01/i.test(e.path)).path;
  return page.evaluate(([p, t]) => window.__dzBridge.invoke('get_device_settings', { path: p, target: t }), [path_of_rx, target]);
}

// Moves a range control to `value` and lets it go, then waits until its
// write has ended: the row is disabled while settings are busy, so the wait
// is for a disabled row that is enabled again.
async function release_range(row, value) {
  await wait_for(async () => !(await row.getAttribute('class')).includes('disabled'), 'the range control enabled');
  await row.evaluate((el) => {
    el.__dz_was_disabled = false;
    el.__dz_watch = new MutationObserver(() => {
      if (el.classList.contains('disabled')) el.__dz_was_disabled = true;
    });
    el.__dz_watch.observe(el, { attributes: true, attributeFilter: ['class'] });
  });
  await row.locator('input').fill(value);
  await wait_for(
    () => row.evaluate((el) => el.__dz_was_disabled && !el.classList.contains('disabled')),
    'the range write ended',
  );
  await row.evaluate((el) => el.__dz_watch.disconnect());
}

test('settings: target cards, a toggle and a range written, refused writes revert, an unsupported key', async () => {
  await go('设备设置');
  await wait_for(async () => (await page.locator('.tx-card').count()) === 3, 'three target cards');
  const cards = await page.locator('.tx-card').allInnerTexts();
  assert.match(cards[0], /RX/);
  assert.match(cards[1], /TX1[\s\S]*64% \/ 在线/);
  assert.match(cards[2], /TX2[\s\S]*30% \/ 已发现|TX2[\s\S]*等待电量 \/ 已发现/);
  // TX1's section with its settings read.
  const tx1 = page.locator('.settings-device-block.tx', { hasText: 'TX1 设置' });
  await wait_for(async () => !(await tx1.innerText()).includes('等待读取'), 'TX1 settings read');
  await wait_for(async () => !(await page.evaluate(() => document.querySelector('.tx-card:not(.active)')?.disabled)), 'idle');

  // lowCut on.
  const low_cut = tx1.locator('.toggle-row', { hasText: '低切' }).locator('button.switch');
  await low_cut.click();
  await wait_for(async () => (await low_cut.getAttribute('class')) === 'switch on', 'low cut shown on');
  await wait_for(async () => (await settings_of(2)).lowCut === true, 'low cut on in the device');

  // RX gain to -3 on release.
  const rx_block = page.locator('.settings-device-block.rx');
  await wait_for(async () => !(await rx_block.locator('.range-row', { hasText: 'RX 增益' }).getAttribute('class')).includes('disabled'), 'rx gain enabled');
  await rx_block.locator('.range-row', { hasText: 'RX 增益' }).locator('input').fill('-3');
  await wait_for(async () => (await settings_of(1)).rxGainDb === -3, 'rx gain -3 in the device');

  // A refused write (loop recording) reverts the control.
  await wait_for(async () => !(await page.evaluate(() => document.querySelector('.tx-card:not(.active)')?.disabled)), 'idle');
  const rec_loop = tx1.locator('.toggle-row', { hasText: '循环录音' }).locator('button.switch');
  await rec_loop.click();
  await wait_for(async () => !(await page.evaluate(() => document.querySelector('.tx-card:not(.active)')?.disabled)), 'write ended');
  assert.equal(await rec_loop.getAttribute('class'), 'switch');
  assert.equal((await settings_of(2)).recLoop, false);

  // Refused range writes: the receiver refuses "监听增益", TX1 refuses "降噪"
  // (the TX-wide target): each control goes back to the device's value once
  // the write and its read-back have ended.
  const monitor_gain = rx_block.locator('.range-row', { hasText: '监听增益' });
  await release_range(monitor_gain, '-5');
  assert.equal(await monitor_gain.locator('b').innerText(), '0 dB');
  assert.equal(await monitor_gain.locator('input').inputValue(), '0');
  assert.deepEqual((await settings_of(1)).rxMonitorGain, [0, 0]);
  const noise = page.locator('.settings-section.tx-wide .range-row', { hasText: '降噪' });
  await release_range(noise, '3');
  assert.equal(await noise.locator('b').innerText(), '1');
  assert.equal(await noise.locator('input').inputValue(), '1');
  assert.equal((await settings_of(2)).noiseReduction, 1);
  await monitor_gain.scrollIntoViewIfNeeded();
  await shot('settings-refused-zh-CN.png');

  // Vibration is not supported by TX1: disabled with its tooltip.
  const vibration = tx1.locator('.toggle-row', { hasText: '振动' });
  assert.match(await vibration.getAttribute('class'), /disabled/);
  assert.equal(await vibration.getAttribute('title'), '不支持当前固件或设备未连接');
  await page.evaluate(() => document.querySelector('.workspace').scrollTo(0, 0));
  await shot('settings-zh-CN.png');
  await set_locale('en-US');
  await wait_for(async () => (await page.locator('.toolbar h1').innerText()) === 'Device settings', 'the English title');
  await shot('settings-en-US.png');
  await set_locale('zh-CN');
  await wait_for(async () => (await page.locator('.toolbar h1').innerText()) === '设备设置', 'the Chinese title');
});

test('pairing: a TX3 run reaches "TX3 配对成功" and the pair table lists TX3', async () => {
  await page.selectOption('.rf-pair-select select', '3');
  await wait_for(async () => await page.locator('button', { hasText: '开始配对' }).isEnabled(), 'start enabled', 30000);
  await page.locator('button', { hasText: '开始配对' }).click();
  await wait_for(async () => (await page.locator('.rf-pair-status').innerText()).includes('TX3 配对成功'), 'TX3 paired', 90000);
  await wait_for(async () => {
    const records = await page.locator('.pair-record').allInnerTexts();
    return records.some((r) => r.includes('TX3') && r.includes('已配对'));
  }, 'TX3 in the pair table', 30000);
});

test('diagnostics: Ctrl+Shift+D shows the raw interfaces, a raw interface can be selected, the export has 21 keys', async () => {
  await page.keyboard.press('Control+Shift+D');
  await go('诊断');
  await wait_for(async () => (await page.locator('.raw-device').count()) > 2, 'the raw interfaces');
  // COL02 of the receiver never represents it (it does not answer frames).
  const raws = await page.evaluate(() => window.__dzBridge.invoke('scan_devices', {}));
  const col02 = raws.findIndex((e) => /col02/i.test(e.path) && e.source === 'RX USB');
  await page.locator('.raw-device').nth(col02).click();
  await wait_for(async () => (await page.locator('.raw-device').nth(col02).getAttribute('class')).includes('active'), 'col02 selected');
  await page.locator('button', { hasText: '导出诊断信息' }).first().click();
  const exported = await wait_for(async () => {
    const text = await page.locator('.log-box').innerText();
    const m = /诊断信息已导出：(.+)/.exec(text);
    return m ? m[1].trim() : null;
  }, 'the export line');
  const payload = JSON.parse(fs.readFileSync(exported, 'utf8'));
  assert.equal(Object.keys(payload).length, 21);
  assert.equal(payload.selected.path, raws[col02].path);
});
