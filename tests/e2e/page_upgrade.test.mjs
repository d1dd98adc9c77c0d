// The upgrade page in headless Chromium, through the test host with the
// simulator: a local file written straight to a receiver that restarts slowly
// beside a TX on USB, a parallel write to two transmitters through it with
// one rescued, the default online sources on the build's download origin, an
// online package cancelled or refused, and a serial upgrade through a console
// on a pseudo-terminal.
// After every write the simulated flash is compared with the image. Then the
// screen capture page: one capture shown through the asset URL, and a batch.
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (fake account service and download site)
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { close_settings_popover, ota_image, sha256, sign_in, start_download_site, start_page_host, wait_for } from './harness.mjs';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');
const build_dir = process.env.DZ_BUILD_DIR;
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

/** A scratch folder with fw/ota_upd.bin, its fw_ver.txt and scenario.json made by `scenario(image_path)`. */
function fixture(version_name, scenario) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-upgrade-'));
  fs.mkdirSync(path.join(dir, 'fw'));
  const image = ota_image(40960);
  const firmware = path.join(dir, 'fw', 'ota_upd.bin');
  fs.writeFileSync(firmware, image);
  fs.writeFileSync(path.join(dir, 'fw', 'fw_ver.txt'), `version_name=${version_name}\n`);
  const scenario_file = path.join(dir, 'scenario.json');
  fs.writeFileSync(scenario_file, JSON.stringify(scenario));
  return { dir, image, firmware, scenario_file, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

const ota_unit = (extra = {}) => ({
  image: 'fw/ota_upd.bin', versionAfter: { code: 66051, name: 'V1.2.3' }, ready: { delayMs: 10 },
  highSpeed: { vanishMs: 80, eraseMs: 200 }, rebootMs: 100, ...extra,
});

const rx_version = { code: 65792, name: 'V1.1.0', sn: 'E2E-RX-0001', protocolVersion: 3, capabilities: 640 };

/** One page session over a scenario, signed in; `stop()` ends it. */
async function open_page(scenario_file) {
  const run = await start_page_host({ host_bin, scenario: scenario_file });
  await run.page.goto(run.url);
  await sign_in(run.page);
  return run;
}

async function go(page, label_zh) {
  await page.locator('.nav-item', { hasText: label_zh }).first().click();
}

const row = (page, label) =>
  page.locator('.info-row', { has: page.locator('.info-row-label', { hasText: new RegExp(`^${label}$`) }) }).locator('strong').first();

async function wait_row(page, label, text, limit) {
  await wait_for(async () => (await row(page, label).innerText().catch(() => '')) === text, `${label} ${text}`, limit);
}

/** The application log lines the page wrote so far. */
function log_text(run) {
  const dir = path.join(run.data_dir, 'logs');
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
}

async function wait_log(run, text, limit = 60000) {
  try {
    await wait_for(() => log_text(run).includes(text), `log line ${text}`, limit);
  } catch (error) {
    throw new Error(`${error.message}; the log ends with:\n${log_text(run).split('\n').slice(-15).join('\n')}`);
  }
}

async function flash_of(run, serial, target) {
  const list = await run.control('sim', { op: 'flash' });
  const entry = list.find((e) => e.serial === serial && e.target === target);
  assert.ok(entry, `flash entry ${serial}/${target} in ${JSON.stringify(list)}`);
  return entry.sha256;
}

async function choose_file(run, file) {
  await run.control('dialogs', { answers: [file] });
  await run.page.click('.local-panel button:has-text("选择固件")');
}

async function set_locale(page, code) {
  await page.click('.settings-button');
  await page.selectOption('.popover-row select', code);
  await close_settings_popover(page);
}

async function shot(page, name) {
  if (artifacts) await page.screenshot({ path: path.join(artifacts, name), fullPage: false });
}

const aside_title = (page) => page.locator('.upgrade-aside h4').innerText();

describe('upgrade page', () => {
  test('upgrade serial: with no USB device serial mode turns on, the console is chosen, and its image is the file\'s', async () => {
    const fx = fixture('2.2.0', {
      timings: { serialTimeScale: 0.05 },
      serial: [{
        port: 'ttyRX', type: 'usb', vid: 2748, pid: 239, product: 'RQ52 RX', log: 'vsync 60\r\n', logIntervalMs: 20,
        fwver: { name: '2.1.0', board: 'rx_lrq52_main', sn: 'ab12cd' },
        ota: { requestSize: 4096, newVersion: '2.2.0', install: 'versionLine' },
      }],
    });
    const port = path.join(fx.dir, 'ttyRX');
    const run = await open_page(fx.scenario_file);
    try {
      const { page } = run;
      await go(page, '升级');
      await wait_for(async () => (await page.locator('.serial-port-select').inputValue().catch(() => '')) === port,
        'the console chosen');
      assert.match(await page.locator('.serial-port-select').innerText(), /RX 2\.1\.0/);
      assert.ok(await page.locator('.serial-mode-button.active').count());
      assert.equal(await page.locator('.target-selector').count(), 0);
      await page.click('button:has-text("本地升级")');
      await choose_file(run, fx.firmware);
      await wait_row(page, '所选固件版本', '2.2.0');
      assert.equal(await row(page, '当前设备版本').innerText(), `2.1.0（串口 ${port} 读取）`);
      assert.equal(await row(page, '版本校验').innerText(), '版本不同（2.1.0 → 2.2.0）');
      assert.equal(await flash_of(run, port, 1), null);
      await page.click('.local-panel button:has-text("开始升级")');
      await wait_for(async () => (await aside_title(page)) === '升级完成', 'the serial run to succeed', 120000);
      assert.equal(await row(page, '完成状态').innerText(), '设备已重启并确认');
      await wait_log(run, '串口升级成功：设备已重启，当前版本 2.2.0');
      assert.equal(await flash_of(run, port, 1), sha256(fx.image));
    } finally {
      await run.stop();
      fx.remove();
    }
  });

  test('upgrade direct: a local file goes straight to the receiver beside a TX on USB; while the receiver restarts the page still names it, and it reconnects with the new version', async (t) => {
    const fx = fixture('V1.2.3', {
      timings: { upgradeTimeScale: 0.02 },
      devices: [
        // The receiver stays off USB for 15 s while it restarts into the new firmware.
        { role: 'rx', serial: 'E2E-RX-0001', self: { online: true, battery: 80, version: rx_version, ota: ota_unit({ rebootMs: 15000 }) } },
        { role: 'tx', txIndex: 2, serial: 'E2E-TX-0002', instance: '7&7e7e7e7e&0',
          self: { online: true, battery: 55, version: { code: 131074, name: 'V2.0.2', sn: 'E2E-TX-0002', capabilities: 128 } } },
      ],
    });
    const run = await open_page(fx.scenario_file);
    try {
      const { page } = run;
      await go(page, '升级');
      await page.click('button:has-text("本地升级")');
      await wait_for(async () => (await page.locator('.device-selector button').count()) === 2, 'both devices listed');
      await wait_row(page, '当前设备版本', 'V1.1.0');
      await choose_file(run, fx.firmware);
      await wait_row(page, '所选固件版本', 'V1.2.3');
      assert.equal(await row(page, '版本校验').innerText(), '可升级');
      assert.equal(await flash_of(run, 'E2E-RX-0001', 1), null);
      await page.click('.local-panel button:has-text("开始升级")');
      const started = Date.now();
      let bar_seen = false;
      // What the page shows once its scans list the TX alone (the receiver's button is marked restarting), in one look.
      const rebooting = await wait_for(async () => {
        if (await page.locator('.upgrade-progress[aria-label="写入设备"]').count()) bar_seen = true;
        return page.evaluate(() => {
          const title = document.querySelector('.upgrade-aside h4')?.textContent;
          if (title !== '正在应用更新' || !document.querySelector('.device-selector button.restarting')) return null;
          const value = (label) => [...document.querySelectorAll('.local-panel .info-row')]
            .find((r) => r.querySelector('.info-row-label')?.textContent === label)?.querySelector('strong')?.textContent;
          return {
            buttons: [...document.querySelectorAll('.device-selector .selector-buttons button')]
              .map((b) => `${b.className}: ${b.textContent}`),
            toolbar: document.querySelector('.toolbar small').textContent,
            version: value('当前设备版本'),
            check: value('版本校验'),
            force: document.querySelectorAll('.force-row').length,
          };
        });
      }, 'the receiver off USB while it applies the update', 120000);
      await shot(page, 'upgrade-rx-reboot-beside-tx.png');
      // The row keeps the receiver, selected and marked restarting, beside the TX; the toolbar names it first.
      assert.equal(rebooting.buttons.length, 2, rebooting.buttons.join('; '));
      assert.match(rebooting.buttons[0], /^active restarting: RX \S+.*正在重启$/);
      assert.match(rebooting.buttons[1], /^: TX /);
      assert.match(rebooting.toolbar, /^正在重启：RX \S+ · .* · TX 发射器$/);
      assert.deepEqual([rebooting.version, rebooting.check, rebooting.force], ['V1.1.0', '可升级', 0]);
      await wait_for(async () => {
        if (await page.locator('.upgrade-progress[aria-label="写入设备"]').count()) bar_seen = true;
        return (await aside_title(page)) === '升级完成';
      }, 'the direct run to succeed', 180000);
      t.diagnostic(`direct run from the click to the success panel: ${Date.now() - started} ms`);
      assert.ok(bar_seen, 'the write progress bar was shown');
      assert.equal(await row(page, '当前版本').innerText(), 'V1.2.3');
      assert.equal(await row(page, '完成状态').innerText(), '设备已重连并确认');
      await wait_log(run, '设备已重新连接，升级完成，当前版本 V1.2.3');
      assert.equal(await flash_of(run, 'E2E-RX-0001', 1), sha256(fx.image));
      // After the run both are listed again, and the receiver is still the one selected.
      await wait_for(async () => (await page.locator('.device-selector button').count()) === 2, 'both devices listed again');
      assert.match(await page.locator('.device-selector button.active').innerText(), /^RX\b/);
      assert.match(await page.locator('.toolbar small').innerText(), /^已连接 2 个设备：RX /);
      await shot(page, 'upgrade-zh-CN.png');
      await set_locale(page, 'en-US');
      await wait_for(async () => (await page.locator('.toolbar h1').innerText()) !== '设备固件升级', 'the English title');
      await shot(page, 'upgrade-en-US.png');
      await set_locale(page, 'zh-CN');
    } finally {
      await run.stop();
      fx.remove();
    }
  });

  test('upgrade relay: one parallel write to TX1 and TX2, the fail map marks TX2 and TX2 is rescued', async () => {
    const tx = (extra) => ({ online: true, battery: 60, version: { code: 65792, name: 'V1.1.0', capabilities: 128 }, ota: ota_unit(extra) });
    const fx = fixture('V1.2.3', {
      timings: { upgradeTimeScale: 0.02 },
      devices: [{
        role: 'rx', serial: 'E2E-RX-0001',
        self: { online: true, battery: 80, version: rx_version },
        slots: [
          { paired: true, audioReady: true, dataReady: true, tx: tx() },
          // TX2 comes back from its first update on its old firmware.
          { paired: true, audioReady: true, dataReady: true, tx: tx({ faults: [{ phase: 'reboot', kind: 'wrongAck', times: 1 }] }) },
        ],
      }],
    });
    const run = await open_page(fx.scenario_file);
    try {
      const { page } = run;
      await go(page, '升级');
      await page.click('button:has-text("本地升级")');
      await wait_for(async () => (await page.locator('.target-status').count()) === 2, 'two TX chips', 30000);
      await page.click('button:has-text("全选在线 TX")');
      await wait_row(page, '升级目标', '2 个 TX 目标');
      await choose_file(run, fx.firmware);
      await wait_row(page, '所选固件版本', 'V1.2.3');
      await page.click('.local-panel button:has-text("开始升级")');
      await wait_for(async () => (await aside_title(page)) === 'TX1, TX2 升级完成', 'the relay run to succeed', 240000);
      const chips = await page.locator('.target-status').allInnerTexts();
      assert.match(chips[0], /TX1[\s\S]*V1\.2\.3[\s\S]*升级完成/);
      assert.match(chips[1], /TX2[\s\S]*V1\.2\.3[\s\S]*补救成功/);
      const log = log_text(run);
      assert.equal(log.split('固件已传给 TX1, TX2，TX 将进入 recovery 应用更新').length - 1, 1, 'one parallel write');
      assert.ok(!log.includes('并行升级未能启动'), 'the parallel write started');
      assert.ok(log.includes('并行升级部分目标未确认，开始自动单独补救：TX2。'));
      assert.equal(await flash_of(run, 'E2E-RX-0001', 2), sha256(fx.image));
      assert.equal(await flash_of(run, 'E2E-RX-0001', 3), sha256(fx.image));
    } finally {
      await run.stop();
      fx.remove();
    }
  });

  describe('upgrade online:', () => {
    let fx, run, site;

    /** Starts the fake download site with the cloud's certificate, which the host already trusts. */
    const start_site = (routes) => start_download_site({ run, routes, build_dir });

    /** Types a manifest address into "固件更新源" and waits for the offer it names. */
    async function use_manifest(name, version) {
      const { page } = run;
      await go(page, '内部配置');
      const field = page.locator('.internal-field', { hasText: '固件更新源' }).locator('input');
      await field.fill(`${site.origin}/${name}`);
      await field.press('Enter');
      await go(page, '升级');
      await wait_row(page, '最新版本', version, 30000);
    }

    before(async () => {
      fx = fixture('V1.2.3', {
        timings: { upgradeTimeScale: 0.02 },
        devices: [{ role: 'rx', serial: 'E2E-RX-0001', self: { online: true, battery: 80, version: rx_version, ota: ota_unit() } }],
      });
      run = await open_page(fx.scenario_file);
      const sha = sha256(fx.image);
      const size = fx.image.length;
      const offer = (version, extra) => JSON.stringify({ packages: [{ target: 'rx', version, size, ...extra }] });
      site = await start_site({
        '/slow.json': { body: offer('1.2.3', { url: '{origin}/fw/slow.bin', sha256: sha }) },
        '/http.json': { body: offer('1.2.4', { url: 'http://127.0.0.1:9/fw/plain.bin', sha256: sha }) },
        // A manifest entry without the key is no offer at all; an empty digest is offered and cannot be verified.
        '/nosha.json': { body: offer('1.2.5', { url: '{origin}/fw/nosha.bin', sha256: '' }) },
        '/fw/slow.bin': { file: fx.firmware, bytesPerSecond: 2000 },
        '/fw/nosha.bin': { file: fx.firmware },
      });
      await run.page.evaluate(() => {});
      await run.page.keyboard.press('Control+Shift+D');
      await run.page.waitForSelector('.nav-item:has-text("内部配置")');
    });

    after(async () => {
      site?.stop();
      await run?.stop();
      fx?.remove();
    });

    test('upgrade online: the default firmware and application sources are on the download origin the build was configured with', async () => {
      const cache = fs.readFileSync(path.join(build_dir, 'CMakeCache.txt'), 'utf8');
      const origin = cache.match(/^DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN:STRING=(.*)$/m)?.[1];
      assert.ok(origin, 'the build names its global download origin');
      const { page } = run;
      const asked = new Map();
      const record = (request) => {
        if (!request.url().includes('/__dz/invoke')) return;
        const call = request.postDataJSON();
        if (call?.cmd === 'check_firmware_update' || call?.cmd === 'check_app_update') asked.set(call.cmd, call.args.sourceUrl);
      };
      page.on('request', record);
      try {
        // A new start of the page: every source is its default again.
        await page.reload();
        await page.waitForSelector('.splash-shell, form.auth-card, main.app-shell');
        if (await page.locator('.splash-shell').count()) await page.keyboard.press('Shift');
        await page.waitForSelector('form.auth-card, main.app-shell', { timeout: 30000 });
        if (await page.locator('form.auth-card').count()) await sign_in(page);
        await wait_for(() => asked.size === 2, 'a firmware and an application check', 60000);
      } finally {
        page.off('request', record);
      }
      assert.equal(asked.get('check_firmware_update'), `${origin}/downloads/rq52-tools/firmware/version.json`);
      assert.equal(asked.get('check_app_update'), `${origin}/downloads/rq52-tools/app/version.json`);
      await page.keyboard.press('Control+Shift+D');
      await page.waitForSelector('.nav-item:has-text("内部配置")');
    });

    test('upgrade online: a slow download cancelled ends idle with the flash unchanged', async () => {
      const { page } = run;
      await use_manifest('slow.json', '1.2.3');
      await page.click('.online-panel button:has-text("开始升级")');
      await wait_for(async () => (await aside_title(page)) === '正在下载', 'the download to start', 30000);
      // A cancel only reaches a download that has registered for it; the
      // first received bytes show that it has (an earlier cancel is refused,
      // and the run then stops only after the download).
      const percent = async () => parseInt(await page.locator('.upgrade-aside strong').first().innerText(), 10);
      await wait_for(async () => (await percent()) > 0, 'the download to receive bytes', 30000);
      await page.click('.upgrade-aside button:has-text("取消")');
      await wait_for(async () => (await aside_title(page)) === '等待操作', 'phase idle', 30000);
      await wait_log(run, '已取消固件下载');
      assert.equal(await page.locator('.upgrade-progress').count(), 0);
      assert.equal(await flash_of(run, 'E2E-RX-0001', 1), null);
    });

    for (const [name, manifest, version] of [
      ['over http', 'http.json', '1.2.4'],
      ['with an empty sha256', 'nosha.json', '1.2.5'],
    ]) {
      test(`upgrade online: a package offered ${name} is refused by the back end and nothing is written`, async () => {
        const { page } = run;
        await use_manifest(manifest, version);
        await page.click('.online-panel button:has-text("开始升级")');
        await wait_for(async () => (await aside_title(page)) === '升级失败', 'the download to fail', 60000);
        assert.match(await page.locator('.upgrade-aside').innerText(), /固件下载失败/);
        assert.ok(await page.locator('.upgrade-callout.error').count());
        await wait_log(run, '固件下载失败：');
        assert.ok(!log_text(run).includes('固件已写入设备'));
        assert.equal(await flash_of(run, 'E2E-RX-0001', 1), null);
      });
    }
  });
});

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
    await close_settings_popover(page);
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
    await close_settings_popover(page);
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
