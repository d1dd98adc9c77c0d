// Shared set-up of the browser tests: a private folder tree, the test host
// (dz_e2e_test_host) with a scenario, and headless Chromium on its page.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { execFileSync, spawn } from 'node:child_process';
import { chromium } from 'playwright-core';

export async function wait_for(check, what, limit_ms = 20000) {
  const end = Date.now() + limit_ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Reads the first "<tag> <value>" line of a child's standard output. */
function first_line(child, tag, what) {
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 20000);
    lines.on('line', (line) => {
      const m = new RegExp(`^${tag} (\\S+)$`).exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

export const TEST_USER = Object.freeze({
  identifier: 'alice.w@example.com',
  password: 'correct horse battery',
  homeRegion: 'global',
  user: { id: 'u-1', name: 'Alice W', identifier: 'alice.w@example.com', email: 'alice.w@example.com' },
});

/**
 * The fake account and minutes service over https on 127.0.0.1, with a
 * certificate made for the run. Returns its origin, the CA file the program
 * must trust, the settings file for DEZIZOVAV_TEST_SETTINGS and its request log.
 */
export async function start_fake_cloud({ build_dir, root, account = TEST_USER, minutes = null }) {
  const dir = path.join(root, 'cloud');
  fs.mkdirSync(dir, { mode: 0o700 });
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], { stdio: 'ignore' });
  const account_file = path.join(dir, 'account.json');
  fs.writeFileSync(account_file, JSON.stringify(account));
  const log = path.join(dir, 'requests.log');
  const bin = path.join(build_dir, 'tests', 'fakes', 'cloud', 'dz_fake_cloud_service');
  const args = ['--cert', cert, '--key', key, '--account', account_file, '--log', log];
  if (minutes) {
    // What the service answers for a completed job: the meeting it transcribed.
    const minutes_file = path.join(dir, 'minutes.json');
    fs.writeFileSync(minutes_file, JSON.stringify(minutes));
    args.push('--minutes', minutes_file);
  }
  const service = spawn(fs.existsSync(bin) ? bin : path.join(build_dir, 'tests', 'fakes', 'dz_fake_cloud_service'),
    args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const origin = await first_line(service, 'DZ_FAKE_SERVER', 'the fake cloud service');
  const settings = path.join(dir, 'settings.json');
  fs.writeFileSync(settings, JSON.stringify({ globalApiOrigin: origin, chinaApiOrigin: origin, caFile: cert }));
  return {
    origin,
    settings,
    log,
    stop() {
      if (service.exitCode === null) service.kill('SIGTERM');
    },
  };
}

/**
 * The stand-in download site on 127.0.0.1 with the fake cloud's certificate,
 * which the test host already trusts; `routes` as dz_fake_download_site takes them.
 */
export async function start_download_site({ run, routes, build_dir = process.env.DZ_BUILD_DIR }) {
  const routes_file = path.join(run.root, 'routes.json');
  fs.writeFileSync(routes_file, JSON.stringify(routes));
  const cloud = path.join(run.root, 'cloud');
  const child = spawn(path.join(build_dir, 'tests', 'fakes', 'dz_fake_download_site'),
    ['--cert', path.join(cloud, 'cert.pem'), '--key', path.join(cloud, 'key.pem'), '--routes', routes_file],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const origin = await first_line(child, 'DZ_FAKE_SERVER', 'the download site');
  return { origin, stop: () => child.exitCode === null && child.kill('SIGTERM') };
}

/**
 * Changes the language through the settings popover's select, then closes
 * the popover with Escape once the change has landed (the shell is rebuilt
 * in the new language, the popover with it) and waits until it is gone.
 */
export async function set_locale(page, code) {
  const select = page.locator('.popover-row select');
  if (!(await select.isVisible())) await page.click('.settings-button');
  await select.waitFor({ state: 'visible' });
  await select.selectOption(code);
  await wait_for(async () => (await page.evaluate(() => document.documentElement.lang)) === code, `the document in ${code}`);
  await close_settings_popover(page);
}

/**
 * Escape, once: the settings popover closes, and with it the backdrop that
 * would catch every later click.
 */
export async function close_settings_popover(page) {
  await page.keyboard.press('Escape');
  await page.locator('.popover-backdrop').waitFor({ state: 'detached', timeout: 5000 });
}

/**
 * On the AI minutes page: records a moment (with `title` typed, when given),
 * uploads it and waits until the `segments` the fake cloud answers with are shown
 * and the upload has ended (the page in zh-CN).
 */
export async function minutes_from_cloud(page, segments, { title } = {}) {
  const record = page.locator('.minutes-page .panel-head button.primary');
  await wait_for(async () => !(await record.isDisabled()), 'an audio input', 30000);
  if (title !== undefined) await page.fill('.minutes-field input[type="text"]', title);
  await record.click();
  await wait_for(async () => (await record.innerText()) === '停止录制', 'the recording', 30000);
  await record.click();
  await wait_for(async () => (await page.locator('.session-pick').count()) >= 1, 'the session', 30000);
  await page.locator('.session-pick').first().click();
  // The page lists the sessions again after the upload's answer and after
  // its last event, in either order: the listings the page has asked for and
  // not yet received are counted.
  const listings = new Set();
  const asked = (request) => {
    if (request.url().includes('/__dz/invoke') && request.postDataJSON()?.cmd === 'ai_minutes_list_sessions') listings.add(request);
  };
  const answered = (request) => listings.delete(request);
  page.on('request', asked);
  page.on('requestfinished', answered);
  page.on('requestfailed', answered);
  try {
    await page.locator('.current-session button.primary').click();
    await page.locator('.minutes-dialog button.primary').click();
    // The transcript's heading counts its segments (a long one draws the blocks
    // away from the view as their text, not as segments).
    await wait_for(async () => (await page.locator('.minutes-section .subsection-head small', { hasText: new RegExp(`^${segments} 段$`) }).count()) === 1 &&
      (await page.locator('.transcript .segment').count()) > 0, 'the minutes from the cloud', 180000);
    // The upload has ended once its row can be deleted again, and its
    // listings have been answered and drawn.
    const quiet = async () => listings.size === 0 && !(await page.locator('.session-row.active .session-delete').isDisabled());
    await wait_for(async () => {
      if (!(await quiet())) return false;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      return quiet();
    }, 'the upload ended', 60000);
  } finally {
    page.off('request', asked);
    page.off('requestfinished', answered);
    page.off('requestfailed', answered);
  }
}

/** Dismisses the splash with a key and signs in on the card. */
export async function sign_in(page, { identifier, password } = TEST_USER) {
  await page.waitForSelector('.splash-shell, form.auth-card');
  if (await page.locator('.splash-shell').count()) await page.keyboard.press('Shift');
  await page.waitForSelector('form.auth-card');
  await page.fill('form.auth-card input[name="username"]', identifier);
  await page.fill('form.auth-card input[name="password"]', password);
  await page.click('form.auth-card button[type="submit"]');
  await page.waitForSelector('main.app-shell', { timeout: 30000 });
}

/** Starts the test host over `scenario` and a browser; `stop()` ends both and removes the folders. */
export async function start_page_host({ host_bin, scenario, build_dir = process.env.DZ_BUILD_DIR, cloud = true, minutes = null }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-'));
  for (const d of ['home', 'tmp', 'local', 'config', 'data', 'cache', 'runtime', 'chromium']) {
    fs.mkdirSync(path.join(root, d), { mode: 0o700 });
  }
  const env = {
    PATH: process.env.PATH,
    HOME: path.join(root, 'home'),
    TMPDIR: path.join(root, 'tmp'),
    LOCALAPPDATA: path.join(root, 'local'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    DEZIZOVAV_SIM_SCENARIO: scenario,
  };
  const fake_cloud = cloud ? await start_fake_cloud({ build_dir, root, minutes }) : null;
  if (fake_cloud) env.DEZIZOVAV_TEST_SETTINGS = fake_cloud.settings;
  const host = spawn(host_bin, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await first_line(host, 'DZ_TEST_HOST', 'the test host');
  const context = await chromium.launchPersistentContext(path.join(root, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1180, height: 760 },
    locale: 'zh-CN',
    env: { ...env, DISPLAY: '' },
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const parsed = new URL(url);
  const control = async (route, body) => {
    const response = await fetch(`${parsed.origin}/__dz/test/${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-DZ-Token': parsed.searchParams.get('dzToken') },
      body: JSON.stringify(body),
    });
    if (response.status !== 200) throw new Error(`${route}: ${response.status}`);
    return (await response.json()).value;
  };
  const credential = async (op, value) => {
    const response = await fetch(`${parsed.origin}/__dz/credential?dzToken=${parsed.searchParams.get('dzToken')}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-DZ-Token': parsed.searchParams.get('dzToken') },
      body: JSON.stringify({ op, name: 'dezizovav.authToken', value }),
    });
    return (await response.json()).value ?? null;
  };
  return {
    control,
    credential,
    root,
    url,
    page,
    env,
    cloud: fake_cloud,
    data_dir: path.join(root, 'local', 'DeziZovav'),
    async stop() {
      await context.close().catch(() => {});
      if (host.exitCode === null) host.kill('SIGTERM');
      fake_cloud?.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// An OTA image: the magic, its length at byte 20 and a pattern.
export function ota_image(size) {
  const image = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) image[i] = (i * 7 + 3) & 0xff;
  image.write('AOTA', 0, 'latin1');
  image.writeUInt32LE(size, 20);
  return image;
}

export const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
