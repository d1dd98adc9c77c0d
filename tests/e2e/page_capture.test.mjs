// The screen capture page in headless Chromium, through the test host with
// the simulator playing a receiver and its screen.
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (for the fake account service)
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sign_in, start_page_host, wait_for } from './harness.mjs';

describe('screen capture page', () => {
  const host_bin = process.env.DZ_TEST_HOST;
  const artifacts = process.env.DZ_ARTIFACTS;
  let scenarios, run;

  // A receiver with the simulator's built-in screen (294 × 126); `capabilities`
  // 640 has the screen capture bit 512, 128 has not.
  const receiver = (capabilities) => ({
    devices: [{
      role: 'rx',
      serial: 'E2E-CAP-RX',
      self: {
        online: true, battery: 80,
        version: { code: 65793, name: 'V1.1.1', sn: 'E2E-CAP-RX', protocolVersion: 3, capabilities },
      },
    }],
  });

  function scenario_file(name, capabilities) {
    const file = path.join(scenarios, name);
    fs.writeFileSync(file, JSON.stringify(receiver(capabilities)));
    return file;
  }

  // Signs in, turns the advanced mode on and opens the capture page.
  async function open_capture_page({ page, url }) {
    await page.goto(url);
    await sign_in(page);
    await page.click('.settings-button');
    await page.locator('.app-settings-popover .segmented button', { hasText: '高级模式' }).click();
    await page.keyboard.press('Escape');
    await page.locator('.nav-item', { hasText: '截图' }).click();
    await page.waitForSelector('.ui-capture-page');
  }

  async function start(scenario) {
    const started = await start_page_host({ host_bin, scenario });
    try {
      await open_capture_page(started);
    } catch (error) {
      await started.stop();
      throw error;
    }
    return started;
  }

  // What the simulated screens received, from the test host.
  async function screen_record(host) {
    const url = new URL(host.url);
    const response = await fetch(`${url.origin}/__dz/test/sim`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-DZ-Token': url.searchParams.get('dzToken') },
      body: JSON.stringify({ op: 'screen' }),
    });
    const answer = await response.json();
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const rx = answer.value.find((d) => d.serial === 'E2E-CAP-RX');
    assert.ok(rx, JSON.stringify(answer.value));
    return rx;
  }

  const capability = (page) => page.locator('.ui-capture-capability').innerText();

  async function info_rows(page) {
    const rows = {};
    for (const row of await page.locator('.ui-capture-info .info-row').all()) {
      rows[await row.locator('.info-row-label').innerText()] = await row.locator('strong').innerText();
    }
    return rows;
  }

  async function set_locale(page, code) {
    await page.click('.settings-button');
    await page.selectOption('.popover-row select', code);
    await page.keyboard.press('Escape');
  }

  const captures_dir = () => path.join(run.data_dir, 'captures');
  // Capture files are named "{seconds}_{milliseconds}_{label}.png".
  const pngs = (label) => fs.readdirSync(captures_dir()).filter((f) => new RegExp(`^\\d+_\\d{3}_${label}\\.png$`).test(f));

  before(async () => {
    assert.ok(host_bin, 'DZ_TEST_HOST must be set');
    if (artifacts) fs.mkdirSync(artifacts, { recursive: true });
    scenarios = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-capture-'));
    run = await start(scenario_file('capable.json', 640));
  });

  after(async () => {
    await run?.stop();
    if (scenarios) fs.rmSync(scenarios, { recursive: true, force: true });
  });

  test('capture: the preview loads through the asset URL at 294×126, and the info rows match the capture\'s JSON file. Without bit 512, no capture command is sent', async () => {
    const { page } = run;
    await wait_for(async () => (await capability(page)) === 'HID 截图可用', 'the capability text');
    await page.locator('button', { hasText: '截取当前屏' }).click();
    const preview = page.locator('.ui-capture-frame img');
    await preview.waitFor({ timeout: 60000 });
    const image = await wait_for(
      () => preview.evaluate((img) => (img.complete && img.naturalWidth > 0 ? { src: img.src, w: img.naturalWidth, h: img.naturalHeight } : null)),
      'the preview image', 30000,
    );
    assert.ok(image.src.startsWith(`${new URL(run.url).origin}/__dz/asset?`), image.src);
    assert.deepEqual([image.w, image.h], [294, 126]);

    const rows = await info_rows(page);
    const meta = JSON.parse(fs.readFileSync(rows['最近文件'].replace(/\.png$/, '.json'), 'utf8'));
    assert.equal(meta.path, rows['最近文件']);
    assert.equal(path.dirname(meta.path), rows['保存目录']);
    assert.equal(fs.realpathSync(rows['保存目录']), fs.realpathSync(captures_dir()));
    assert.match(path.basename(meta.path), /^\d+_\d{3}_rx_ui\.png$/);
    assert.equal(rows['尺寸'], `${meta.width}x${meta.height}`);
    assert.equal(rows['数据校验'], `CRC32 0x${meta.crc32.toString(16).padStart(8, '0')}`);
    assert.equal(rows['耗时'], `${meta.elapsedMs} ms / ${meta.chunkCount} chunks`);
    assert.equal((await screen_record(run)).captures, 1);

    if (artifacts) await page.screenshot({ path: path.join(artifacts, 'capture-zh-CN.png') });
    await set_locale(page, 'en-US');
    await wait_for(async () => (await page.locator('.toolbar button.primary').innerText()) === 'Rescan', 'the English toolbar');
    if (artifacts) await page.screenshot({ path: path.join(artifacts, 'capture-en-US.png') });
    await set_locale(page, 'zh-CN');
    await wait_for(async () => (await page.locator('.toolbar button.primary').innerText()) === '重新扫描', 'the Chinese toolbar');

    // A receiver whose firmware lacks the capture bit: the warning, and nothing sent.
    const plain = await start(scenario_file('plain.json', 128));
    try {
      await wait_for(async () => (await capability(plain.page)) === '当前固件未开启', 'the capability text without bit 512');
      assert.match(await plain.page.locator('.ui-capture-page .callout.warning').innerText(), /DeziZovav 不会发送截图命令/);
      assert.equal(await plain.page.locator('button', { hasText: '截取当前屏' }).isDisabled(), true);
      assert.equal(await plain.page.locator('.ui-capture-columns').count(), 0);
      assert.deepEqual(await screen_record(plain), { serial: 'E2E-CAP-RX', captures: 0, inputs: [] });
    } finally {
      await plain.stop();
    }
  });

  test('capture batch: the default manifest gives "完成 3 步", two PNG files are written, and the simulated screen got the "right" gesture', async () => {
    const { page } = run;
    const before_record = await screen_record(run);
    await page.locator('.ui-capture-tools button', { hasText: '重置清单' }).click();
    await page.locator('.ui-capture-tools button', { hasText: '运行' }).click();
    await wait_for(async () => (await page.locator('.ui-capture-batch-status').innerText()) === '完成 3 步', '"完成 3 步"', 60000);
    assert.equal(pngs('home').length, 1);
    assert.equal(pngs('after_right').length, 1);
    for (const file of [...pngs('home'), ...pngs('after_right')]) {
      const bytes = fs.readFileSync(path.join(captures_dir(), file));
      assert.deepEqual([...bytes.subarray(1, 4)], [...Buffer.from('PNG')], file);
      assert.ok(fs.existsSync(path.join(captures_dir(), file.replace(/\.png$/, '.json'))), file);
    }
    const after_record = await screen_record(run);
    assert.equal(after_record.captures - before_record.captures, 2);
    assert.deepEqual(after_record.inputs.slice(before_record.inputs.length), ['gesture:right']);
    // The preview shows the batch's last capture.
    assert.match((await info_rows(page))['最近文件'], /\d+_\d{3}_after_right\.png$/);
  });
});
