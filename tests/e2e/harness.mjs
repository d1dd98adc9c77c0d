// Shared set-up of the browser tests: a private folder tree, the test host
// (dz_e2e_test_host) with a scenario, and headless Chromium on its page.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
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

/** Starts the test host over `scenario` and a browser; `stop()` ends both and removes the folders. */
export async function start_page_host({ host_bin, scenario }) {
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
  const host = spawn(host_bin, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: host.stdout });
  const url = await new Promise((resolve, reject) => {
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
  return {
    root,
    url,
    page,
    data_dir: path.join(root, 'local', 'DeziZovav'),
    async stop() {
      await context.close().catch(() => {});
      if (host.exitCode === null) host.kill('SIGTERM');
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
