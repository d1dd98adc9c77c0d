// What users, devices, files and servers wrote is shown as written in every
// locale: a meeting the cloud transcribed in Chinese, a title typed in
// Chinese, a receiver, an audio input and a serial console that name
// themselves in Chinese, and a firmware file with a Chinese name. Each value
// holds words that are also the page's own ("设备", "固件", "确认", "设置",
// "无线"...), so a value that went through the translation shows.
//   DZ_TEST_HOST   path of the dz_e2e_test_host executable
//   DZ_BUILD_DIR   the build folder (for the fake cloud service)
//   DZ_ARTIFACTS   folder for the screenshots (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { close_settings_popover, minutes_from_cloud, ota_image, set_locale, sign_in, start_page_host, wait_for } from './harness.mjs';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

const TITLE = '设备升级会议 固件 确认';
// The back end tells a receiver by "RX" or "receiver" in its product name.
const PRODUCT = 'RQ52 RX 无线接收器（会议室设备）';
const INPUT = '会议室麦克风（设备 2）';
const CONSOLE = '设备调试串口（无线 固件）';
const FILE = '固件升级包_v1.2.bin';

// A meeting as a transcription service returns it.
const MEETING = {
  segments: [
    ['S1', '王经理', '今天主要确认 3月15日 的设备固件升级安排，先看一下无线接收器的情况。'],
    ['S2', '李工', '无线连接在会议室测试过了，需要先确认固件版本。'],
    ['S1', '王经理', '设置页面里的增益参数要不要在升级前统一调整？'],
    ['S3', '陈静', '建议先升级再设置，升级完成后重新连接设备确认一次。'],
    ['S2', '李工', '好的，3月15日 上午十点开始，设备升级包由我来准备。'],
  ].map(([speakerId, speakerName, text], i) => ({
    startMs: i * 15000, endMs: i * 15000 + 12000, speakerId, speakerName, text, confidence: 0.93,
  })),
  summary: {
    title: '3月15日 设备固件升级安排',
    detectedScene: 'meeting',
    summary: ['会议确认了 3月15日 的设备固件升级安排，无线连接已在会议室测试通过。'],
    decisions: ['先升级固件，再统一设置增益参数。', '升级完成后重新连接设备确认版本。'],
    actionItems: [
      { task: '准备设备升级包并确认固件版本', owner: '李工', due: '3月14日', confidence: 0.9 },
      { task: '升级后检查无线连接与设置', owner: '陈静', due: '3月15日', confidence: 0.8 },
    ],
    risks: ['升级中断可能导致设备无法连接，需要保持 USB 连接。'],
  },
};

const LOCALES = ['en-US', 'ja-JP', 'de-DE', 'fr-FR', 'es-ES'];
const LANGUAGE_NAMES = ['简体中文', 'English', '日本語', 'Deutsch', 'Français', 'Español'];

let dir;
let run;
const dialogs = [];

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-values-'));
  fs.writeFileSync(path.join(dir, FILE), ota_image(4096));
  const scenario = {
    devices: [{
      role: 'rx', serial: 'E2E-RX-0043', product: PRODUCT,
      self: { online: true, battery: 80, version: { code: 65793, name: 'V1.1.1', sn: 'E2E-RX-0043', protocolVersion: 3, capabilities: 640 } },
    }],
    // A USB serial port that names itself in Chinese, as its maker may; no
    // console answers on it, so the page lists it by that name.
    serial: [{ port: 'ttyRQ52-RX', type: 'usb', vid: 2748, pid: 239, product: CONSOLE, silent: true }],
    audio: {
      defaultInput: INPUT,
      devices: [{ name: INPUT, ranges: [{ channels: 2, minRate: 48000, maxRate: 48000, format: 'I16' }] }],
      signal: { frequencyHz: 440, amplitude: 0.4 },
    },
  };
  const scenario_file = path.join(dir, 'scenario.json');
  fs.writeFileSync(scenario_file, JSON.stringify(scenario));
  run = await start_page_host({ host_bin, scenario: scenario_file, minutes: MEETING });
  run.page.on('request', (request) => {
    if (request.url().includes('/__dz/dialog')) dialogs.push(JSON.parse(request.postData() ?? '{}'));
  });
  await run.page.goto(run.url);
});

after(async () => {
  await run?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const texts = (locator) => locator.evaluateAll((els) => els.map((el) => el.textContent));
const option_texts = (page, select) => page.locator(`${select} option`).evaluateAll((els) => els.map((el) => el.textContent));

// What a selection of the element carries to the clipboard (Ctrl+C or the edit menu).
const selected_text = (page, selector) => page.evaluate((sel) => {
  const range = document.createRange();
  range.selectNodeContents(document.querySelector(sel));
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  const text = selection.toString();
  selection.removeAllRanges();
  return text;
}, selector);

async function shot(name) {
  if (artifacts) await run.page.screenshot({ path: path.join(artifacts, name) });
}

// The sidebar's pages by their place: AI minutes, home, upgrade, settings.
const PAGE_AT = { minutes: 0, upgrade: 2 };

async function open(which, selector) {
  const { page } = run;
  if (!(await page.locator(selector).count())) await page.locator('.nav-list .nav-item').nth(PAGE_AT[which]).click();
  await page.waitForSelector(selector);
}

test('values are shown and copied as written in every locale, and the language selects name each language in itself', async () => {
  const { page } = run;
  // The sign-in screen's select, before signing in.
  await page.waitForSelector('.splash-shell, form.auth-card');
  if (await page.locator('.splash-shell').count()) await page.keyboard.press('Shift');
  await page.waitForSelector('.auth-shell select');
  for (const locale of LOCALES) {
    await page.selectOption('.auth-shell select', locale);
    await wait_for(async () => (await page.evaluate(() => document.documentElement.lang)) === locale, `sign-in in ${locale}`);
    assert.deepEqual(await option_texts(page, '.auth-shell select'), LANGUAGE_NAMES, locale);
  }
  await page.selectOption('.auth-shell select', 'zh-CN');
  await sign_in(page);

  // A recording with a typed title, uploaded; the cloud answers with the meeting.
  await open('minutes', '.minutes-page');
  await minutes_from_cloud(page, MEETING.segments.length, { title: TITLE });

  // A local firmware file, and the serial console in the serial panel.
  await open('upgrade', '.upgrade-mode');
  await page.locator('.upgrade-mode button').nth(1).click();
  await run.control('dialogs', { answers: [path.join(dir, FILE)] });
  await page.locator('.local-panel button').filter({ hasText: '选择固件' }).click();
  await wait_for(async () => (await page.locator('.upgrade-aside-file').textContent()) === FILE, 'the chosen file');
  // The serial panel is part of the advanced mode.
  await page.keyboard.press('Control+Shift+D');
  await page.locator('.serial-mode-button').click();
  await wait_for(async () => (await option_texts(page, '.serial-port-select')).some((t) => t.includes(CONSOLE)), 'the serial console', 60000);

  const findings = [];
  const expect_equal = (what, got, want) => {
    try {
      assert.deepEqual(got, want);
    } catch {
      findings.push(`${what}: ${JSON.stringify(got)} is not ${JSON.stringify(want)}`);
    }
  };
  for (const locale of LOCALES) {
    await set_locale(page, locale);
    await open('minutes', '.minutes-page');
    await wait_for(async () => (await page.locator('.segment').count()) === MEETING.segments.length, `the transcript in ${locale}`);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect_equal(`${locale} transcript`, await texts(page.locator('.segment p')), MEETING.segments.map((s) => s.text));
    expect_equal(`${locale} speakers`, await texts(page.locator('.segment strong')), MEETING.segments.map((s) => s.speakerName));
    expect_equal(`${locale} summary`, await texts(page.locator('.minutes-summary p')), MEETING.summary.summary);
    expect_equal(`${locale} summary title`, await page.locator('.minutes-summary strong').textContent(), MEETING.summary.title);
    expect_equal(`${locale} decisions, actions, risks`, await texts(page.locator('.minutes-summary li')), [
      ...MEETING.summary.decisions,
      ...MEETING.summary.actionItems.map((a) => `${a.task} · ${a.owner} · ${a.due}`),
      ...MEETING.summary.risks,
    ]);
    expect_equal(`${locale} title in the list`, await page.locator('.session-pick strong').textContent(), TITLE);
    expect_equal(`${locale} title of the session`, await page.locator('.current-session > strong').textContent(), TITLE);
    expect_equal(`${locale} audio input`, await texts(page.locator('.minutes-field select').nth(1).locator('option')), [`${INPUT} · 2ch`]);
    expect_equal(`${locale} toolbar`, (await page.locator('.toolbar small').textContent()).startsWith(`${PRODUCT} · `), true);
    expect_equal(`${locale} transcript copied`, (await selected_text(page, '.segment p')), MEETING.segments[0].text);
    const copied = await selected_text(page, '.minutes-summary');
    for (const value of [MEETING.summary.title, ...MEETING.summary.decisions, ...MEETING.summary.risks]) {
      expect_equal(`${locale} summary copied holds ${value}`, copied.includes(value), true);
    }
    if (['en-US', 'de-DE', 'fr-FR'].includes(locale)) await shot(`values-minutes-${locale}.png`);

    // The delete confirmation names the title as typed.
    const before_delete = dialogs.length;
    await run.control('dialogs', { answers: [false] });
    await page.locator('.session-delete').click();
    await wait_for(() => dialogs.length > before_delete, `the delete confirmation in ${locale}`);
    const message = dialogs[dialogs.length - 1].options?.message ?? '';
    expect_equal(`${locale} delete confirmation names ${TITLE}`, message.includes(TITLE), true);
    expect_equal(`${locale} delete confirmation in the locale`, message.startsWith('删除「'), false);

    await open('upgrade', '.upgrade-mode');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect_equal(`${locale} file`, await page.locator('.upgrade-aside-file').textContent(), FILE);
    expect_equal(`${locale} file copied`, await selected_text(page, '.upgrade-aside-file'), FILE);
    expect_equal(`${locale} path`, (await page.locator('.local-panel input[type="text"]').inputValue()).endsWith(FILE), true);
    expect_equal(`${locale} serial console`, (await option_texts(page, '.serial-port-select')).some((t) => t.includes(CONSOLE)), true);
    expect_equal(`${locale} toolbar copied`, (await selected_text(page, '.toolbar small')).startsWith(PRODUCT), true);
    if (['en-US', 'de-DE', 'fr-FR'].includes(locale)) await shot(`values-upgrade-${locale}.png`);

    await page.click('.settings-button');
    await page.waitForSelector('.popover-row select');
    expect_equal(`${locale} language select`, await option_texts(page, '.popover-row select'), LANGUAGE_NAMES);
    if (['en-US', 'de-DE', 'fr-FR'].includes(locale)) await shot(`values-settings-popover-${locale}.png`);
    await close_settings_popover(page);
  }
  assert.deepEqual(findings, []);
});
