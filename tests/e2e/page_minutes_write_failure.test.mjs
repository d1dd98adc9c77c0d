// A recording whose file stops taking audio ends by itself, and the AI minutes
// page says why: the test host runs with a file-size limit (SIGXFSZ ignored),
// so the recording file's writes fail once it reaches that size.
//   DZ_TEST_HOST, DZ_BUILD_DIR, DZ_ARTIFACTS (screenshots, optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sign_in, start_page_host, wait_for } from './harness.mjs';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin && process.env.DZ_BUILD_DIR, 'DZ_TEST_HOST and DZ_BUILD_DIR must be set');
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

// About a second and a half of the scenario's four-channel input; the host's
// other files stay far below it.
const FILE_LIMIT = 600000;
const CAUSE = '录音文件写入失败：File too large (os error 27)';

let wrapper_dir, run, page;

before(async () => {
  wrapper_dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-limit-'));
  const wrapper = path.join(wrapper_dir, 'limited_host.sh');
  // An ignored signal stays ignored across exec, so the limit fails writes
  // instead of ending the host.
  fs.writeFileSync(wrapper, `#!/bin/sh\ntrap '' XFSZ\nexec prlimit --fsize=${FILE_LIMIT} -- '${host_bin}' "$@"\n`, { mode: 0o700 });
  run = await start_page_host({
    host_bin: wrapper,
    scenario: fileURLToPath(new URL('scenario_minutes.json', import.meta.url)),
  });
  page = run.page;
  await page.goto(run.url);
});

after(async () => {
  await run?.stop();
  if (wrapper_dir) fs.rmSync(wrapper_dir, { recursive: true, force: true });
});

test('minutes: a recording that ends by itself names the failed write', async () => {
  await page.waitForSelector('.splash-shell');
  await sign_in(page);
  await page.locator('.nav-item', { hasText: 'AI 纪要' }).click();
  const start = page.locator('button', { hasText: 'RX 实时录制' });
  await wait_for(() => start.isEnabled(), 'an audio input');
  await start.click();
  await page.waitForSelector('button:has-text("停止录制")');

  // Nobody presses stop: the page hears the end and says why.
  await wait_for(async () => (await page.locator('.minutes-toast.err').innerText().catch(() => '')) === CAUSE, 'the toast', 30000);
  assert.equal(await page.locator('.minutes-status').innerText(), CAUSE);
  await wait_for(async () => (await page.locator('.current-session .minutes-banner').innerText().catch(() => '')) === CAUSE, 'the banner');
  assert.equal(await page.locator('button', { hasText: '停止录制' }).count(), 0);
  assert.ok((await page.locator('.session-row.active').innerText()).includes('待上传'));
  if (artifacts) await page.screenshot({ path: path.join(artifacts, 'ai-minutes-write-failure-zh-CN.png') });

  // The stored session says the same after a refresh.
  await page.locator('button', { hasText: '刷新' }).click();
  await wait_for(async () => (await page.locator('.minutes-status').innerText()).startsWith('已就绪'), 'the refreshed status');
  assert.equal(await page.locator('.current-session .minutes-banner').innerText(), CAUSE);
});
