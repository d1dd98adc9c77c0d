// Browser tests of the page in headless Chromium against the test host
// (dz_e2e_test_host): the embedded page files under the application's policy,
// the real command dispatcher behind /__dz/invoke with the device simulator
// playing one receiver (scenario_rx.json), the capture scope.
//   DZ_TEST_HOST     path of the dz_e2e_test_host executable
//   DZ_UI_SRC        the page's source folder (ui/src), for its page log module
//   DZ_ICON_PNG      a small PNG used as a capture
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const host_bin = process.env.DZ_TEST_HOST;
const ui_src = process.env.DZ_UI_SRC;
const icon_png = process.env.DZ_ICON_PNG;
assert.ok(host_bin && ui_src && icon_png, 'DZ_TEST_HOST, DZ_UI_SRC and DZ_ICON_PNG must be set');

let root, host, url, origin, token, context, page;
const data_dir = () => path.join(root, 'local', 'DeziZovav');

async function wait_for(check, what, limit_ms = 20000) {
  const end = Date.now() + limit_ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function control(route, body) {
  const response = await fetch(`${origin}/__dz/test/${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-DZ-Token': token },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200);
}

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-'));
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
    DEZIZOVAV_SIM_SCENARIO: fileURLToPath(new URL('scenario_rx.json', import.meta.url)),
  };
  host = spawn(host_bin, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: host.stdout });
  url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('test host did not start')), 20000);
    lines.on('line', (line) => {
      const m = /^DZ_TEST_HOST (\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    host.on('exit', (code) => reject(new Error(`test host ended with ${code}`)));
  });
  const parsed = new URL(url);
  origin = parsed.origin;
  token = parsed.searchParams.get('dzToken');
  context = await chromium.launchPersistentContext(path.join(root, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    env: { ...env, DISPLAY: '' },
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  // Collects every policy violation of the page (injected by the browser, not by the page).
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }),
    );
  });
  page = context.pages()[0] ?? (await context.newPage());
});

after(async () => {
  await context?.close();
  if (host && host.exitCode === null) host.kill('SIGTERM');
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('the page loads under the policy and its bridge talks to the dispatcher', async () => {
  const response = await page.goto(url);
  assert.equal(response.status(), 200);
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /default-src 'self'/);
  assert.doesNotMatch(policy, /script-src/);
  assert.equal(await page.title(), 'DeziZovav');
  await page.waitForFunction(() => window.__dzBridge && document.getElementById('root'));
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  // The page's start line went through /__dz/invoke into the application log.
  const log_dir = path.join(data_dir(), 'logs');
  await wait_for(
    () => fs.existsSync(log_dir) && fs.readdirSync(log_dir).some((f) => fs.readFileSync(path.join(log_dir, f), 'utf8').includes('DeziZovav 启动')),
    'the start line in the application log',
  );
  const unknown = await page.evaluate(() => window.__dzBridge.invoke('no_such_command', {}).then(() => 'resolved', String));
  assert.equal(unknown, 'Command no_such_command not found');
});

test('an answer of many pieces reaches the page through its request worker as the host sent it', async () => {
  // A stored session whose Chinese transcript makes an answer of several
  // hundred kilobytes: its pieces arrive split inside characters.
  const id = 'aim_1800000000123';
  const dir = path.join(data_dir(), 'ai-minutes', id);
  fs.mkdirSync(dir, { recursive: true });
  const transcript = Array.from({ length: 3000 }, (_, k) => ({
    startMs: k * 1000, endMs: k * 1000 + 900, speakerId: 'S1', speakerName: '王经理',
    text: `第 ${k + 1} 段：确认无线连接与固件升级的安排，“引号”\\反斜杠\u00e9`, confidence: 0.5,
  }));
  fs.writeFileSync(path.join(dir, 'session.json'), JSON.stringify({
    id, title: '长会', source: 'import', scene: 'meeting', mode: 'chunked', status: 'completed', localDir: dir,
    audioPath: null, sampleRate: 48000, channels: 1, durationMs: 3000000, sizeBytes: 0, lastError: null,
    transcript, createdAt: '1800000000123', updatedAt: '1800000000123',
  }));
  const sent = await fetch(`${origin}/__dz/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-DZ-Token': token },
    body: JSON.stringify({ cmd: 'ai_minutes_list_sessions', args: {} }),
  }).then((r) => r.text());
  assert.ok(Buffer.byteLength(sent) > 300000);
  const received = await page.evaluate(() => window.__dzBridge.invoke('ai_minutes_list_sessions', {}));
  assert.deepEqual(received, JSON.parse(sent).value);
  assert.equal(received.find((s) => s.id === id).transcript[2999].text, transcript[2999].text);
  assert.deepEqual(page.workers().map((w) => new URL(w.url()).pathname), ['/assets/test-host-requests.js']);
  fs.rmSync(dir, { recursive: true, force: true });
});

// Sends raw bytes to the host and returns whatever it answers before closing.
function raw_exchange(bytes) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: hostname, port: Number(port) }, () => socket.write(bytes));
    let answer = '';
    socket.setTimeout(20000, () => socket.destroy(new Error('no answer from the test host')));
    socket.on('data', (chunk) => (answer += chunk));
    socket.on('end', () => resolve(answer));
    socket.on('error', reject);
  });
}

test('a request with a malformed length gets 400 and the host keeps serving', async () => {
  for (const length of ['abc', '-1', '12x', '99999999999999999999999']) {
    const answer = await raw_exchange(`POST /__dz/invoke HTTP/1.1\r\nHost: ${new URL(origin).host}\r\nContent-Length: ${length}\r\n\r\n`);
    assert.match(answer, /^HTTP\/1\.1 400 /, `Content-Length: ${length}`);
  }
  assert.equal((await fetch(url)).status, 200);
});

test('an inline script is refused', async () => {
  const ran = await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    return window.__inlineRan === true;
  });
  assert.equal(ran, false);
  await page.waitForFunction(() => window.__violations.some((v) => v.directive.startsWith('script-src')));
});

test('invoke_with_timeout rejects with its text while the answer is held back', async () => {
  await control('hold', { hold: true });
  try {
    const text = await page.evaluate(() =>
      window.__dzBridge.invoke_with_timeout('get_log_dir', {}, 300).then(() => 'resolved', String),
    );
    assert.equal(text, 'Error: get_log_dir 超时');
  } finally {
    await control('hold', { hold: false });
  }
  const dir = await page.evaluate(() => window.__dzBridge.invoke_with_timeout('get_log_dir', {}, 20000));
  assert.equal(dir, path.join(data_dir(), 'logs'));
});

test('121 page log lines leave 120 in the page and 121 in the log file', async () => {
  const source = fs
    .readFileSync(path.join(ui_src, 'foundation', 'page_log.js'), 'utf8')
    .replace(/^export /gm, '');
  const result = await page.evaluate(`(() => {
    ${source}
    const log = create_page_log({ invoke: (n, a) => window.__dzBridge.invoke(n, a), locale: () => 'zh-CN' });
    for (let i = 1; i <= 121; i++) log.ui_log('e2e 行 ' + i);
    const lines = log.lines();
    return { count: lines.length, newest: lines[0], oldest: lines[lines.length - 1] };
  })()`);
  assert.equal(result.count, 120);
  assert.match(result.newest, /  e2e 行 121$/);
  assert.match(result.oldest, /  e2e 行 2$/);
  const log_dir = path.join(data_dir(), 'logs');
  const lines = await wait_for(() => {
    const all = fs
      .readdirSync(log_dir)
      .flatMap((f) => fs.readFileSync(path.join(log_dir, f), 'utf8').split('\n'))
      .filter((l) => /  e2e 行 \d+$/.test(l));
    return all.length >= 121 ? all : null;
  }, '121 lines in the application log');
  assert.equal(lines.length, 121);
  assert.ok(lines.some((l) => l.endsWith('  e2e 行 1')));
});

test('a capture inside the scope loads, files outside it do not', async () => {
  const captures = path.join(data_dir(), 'captures');
  fs.mkdirSync(path.join(captures, 'sub'), { recursive: true });
  const inside = path.join(captures, 'sub', 'capture.png');
  const outside = path.join(data_dir(), 'outside.png');
  fs.copyFileSync(icon_png, inside);
  fs.copyFileSync(icon_png, outside);
  const link = path.join(captures, 'link-out.png');
  fs.symlinkSync(outside, link);
  const load = (p) =>
    page.evaluate(
      (file) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth);
          img.onerror = () => resolve(0);
          img.src = window.__dzBridge.convert_file_src(file);
        }),
      p,
    );
  assert.equal(await load(inside), 128);
  assert.equal(await load(outside), 0);
  assert.equal(await load(link), 0);
  assert.equal(await load(path.join(captures, 'sub', '..', '..', 'outside.png')), 0);
  // The same answers at the HTTP level, and nothing at all without the token.
  const asset = (p, t = token) => fetch(`${origin}/__dz/asset?dzToken=${t}&path=${encodeURIComponent(p)}`).then((r) => r.status);
  assert.equal(await asset(inside), 200);
  assert.equal(await asset(outside), 403);
  assert.equal(await asset(path.join(captures, 'missing.png')), 404);
  assert.equal(await asset(inside, 'wrong'), 403);
  const bare = await fetch(`${origin}/__dz/invoke`, { method: 'POST', body: '{"cmd":"get_log_dir","args":{}}' });
  assert.equal(bare.status, 403);
});

test('dialogs are answered from the scripted queue', async () => {
  await control('dialogs', { answers: ['/tmp/chosen.bin', true] });
  const chosen = await page.evaluate(() => window.__dzBridge.open_dialog({ title: 't', filters: [] }));
  assert.equal(chosen, '/tmp/chosen.bin');
  assert.equal(await page.evaluate(() => window.__dzBridge.confirm_dialog('删除？')), true);
  assert.equal(await page.evaluate(() => window.__dzBridge.open_dialog({})), null);
});

test('the page reaches the simulated receiver through the dispatcher', async () => {
  const devices = await page.evaluate(() => window.__dzBridge.invoke_with_timeout('scan_devices', {}, 20000));
  const rx = devices.filter((d) => d.serial === 'E2E-RX-1' && d.protocolOk);
  assert.ok(rx.length > 0, JSON.stringify(devices));
  assert.equal(rx[0].role, 'RX');
  const bad = await page.evaluate(() =>
    window.__dzBridge.invoke('get_status', { path: 'x', target: 256 }).then(() => 'resolved', String),
  );
  assert.equal(bad, 'invalid args `target` for command `get_status`: invalid value: integer `256`, expected u8');
});

test('events reach the page as server-sent events', async () => {
  await page.evaluate(() => {
    window.__seen = [];
    return window.__dzBridge.listen('firmware-upgrade-progress', (p) => window.__seen.push(p));
  });
  await control('emit', { name: 'firmware-upgrade-progress', payload: { requestId: 'upgrade-1', percent: 42 } });
  await page.waitForFunction(() => window.__seen.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__seen), [{ requestId: 'upgrade-1', percent: 42 }]);
});
