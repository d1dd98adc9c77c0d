// What a download costs the page: the installer update of 64 MiB (or SIZE MiB)
// from the loopback download site at 20 MB/s (DZ_RATE_MBPS, 0 for as fast as
// it goes: then the page's fixed cost of a start and an end is most of what
// is measured), started with "安装更新" on
// the internal page, until the download has ended (the install that follows
// is refused on this platform and the page is idle again). Prints the page's
// main-thread time (Performance.getMetrics TaskDuration) as a share of one
// core over the download's wall time, min / median / max over the rounds.
// With DZ_TEST_HOST_BEFORE naming another build's test host, both builds are
// measured in the same rounds, in turns (which goes first alternates), and
// the ratio of their shares is printed as well.
//   node download_progress.mjs <build dir> [rounds, default 5] [MiB, default 64]
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PAGE_SCENARIO, test_host_builds } from './bench_builds.mjs';
import { print_profile, start_profile } from './main_thread_profile.mjs';
import { sign_in, start_download_site, start_page_host, wait_for } from '../../tests/e2e/harness.mjs';

const build_dir = path.resolve(process.argv[2] ?? 'build');
const rounds = Number(process.argv[3] ?? 5);
const mebibytes = Number(process.argv[4] ?? 64);
const builds = test_host_builds(build_dir);
const scenario = PAGE_SCENARIO;
const bytes_per_second = Math.round(Number(process.env.DZ_RATE_MBPS ?? 20) * 1e6);

// One installer file for every site: random bytes, so nothing on the way
// compresses them.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-download-bench-'));
const installer = path.join(work, 'setup.exe');
const digest = crypto.createHash('sha256');
{
  const fd = fs.openSync(installer, 'w');
  for (let left = mebibytes; left > 0; left -= 1) {
    const chunk = crypto.randomBytes(1 << 20);
    digest.update(chunk);
    fs.writeSync(fd, chunk);
  }
  fs.closeSync(fd);
}
const manifest = JSON.stringify({
  version: '99.0.0',
  installer_url: '{origin}/app/setup.exe',
  installer_sha256: digest.digest('hex'),
  installer_size: mebibytes << 20,
});

function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}
const line = (values, digits = 3) => {
  const r = spread(values);
  return `min ${r.min.toFixed(digits)} median ${r.median.toFixed(digits)} max ${r.max.toFixed(digits)}`;
};

async function main_thread_seconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

// A signed-in page on the internal screen with the update source on the site.
async function open_side(host_bin) {
  const run = await start_page_host({ host_bin, scenario, build_dir, cloud: true });
  try {
    run.site = await start_download_site({ run, build_dir, routes: { '/app.json': { body: manifest }, '/app/setup.exe': { file: installer, bytesPerSecond: bytes_per_second } } });
    const { page } = run;
    await page.goto(run.url);
    await sign_in(page);
    await page.keyboard.press('Control+Shift+D');
    await page.locator('.nav-item', { hasText: '内部配置' }).click();
    const field = page.locator('.internal-field', { hasText: '软件更新源' }).locator('input');
    await field.fill(`${run.site.origin}/app.json`);
    await field.press('Enter');
    await page.locator('.panel button', { hasText: '安装更新' }).waitFor({ timeout: 30000 });
    run.cdp = await page.context().newCDPSession(page);
    await run.cdp.send('Performance.enable');
    // The back end's events that reach the page (its event stream's messages).
    run.events = 0;
    await run.cdp.send('Network.enable');
    run.cdp.on('Network.eventSourceMessageReceived', () => {
      run.events += 1;
    });
    return run;
  } catch (error) {
    run.site?.stop();
    await run.stop();
    throw error;
  }
}

// The installer as the host cached it (and any part of it): removed after
// each round, so that every round downloads it whole again.
function drop_cached(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const at = path.join(dir, entry.name);
    if (entry.isDirectory()) drop_cached(at);
    else if (entry.isFile() && /setup|\.part/.test(entry.name)) fs.rmSync(at, { force: true });
  }
}

// One download: from the click until the button is enabled again (the
// download over, the install refused), watched in the page itself so that
// the watch costs the main thread nothing measurable.
async function download(run) {
  const { page } = run;
  const button = page.locator('.panel button', { hasText: '安装更新' });
  await wait_for(() => button.isEnabled(), 'the button enabled', 30000);
  const ended = page.evaluate(() => new Promise((resolve) => {
    const button = [...document.querySelectorAll('.panel button')].find((b) => b.textContent === '安装更新');
    let started = false;
    new MutationObserver((_, watch) => {
      if (button.disabled) started = true;
      else if (started) {
        watch.disconnect();
        resolve();
      }
    }).observe(button, { attributes: true, attributeFilter: ['disabled'] });
  }));
  // With DZ_PROFILE: the functions the main thread spent most of its own
  // time in during the download.
  if (process.env.DZ_PROFILE) await start_profile(run.cdp);
  const before = await main_thread_seconds(run.cdp);
  const events = run.events;
  const start = Date.now();
  await button.click();
  let timer;
  await Promise.race([ended, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('the download did not end')), 600000);
  })]).finally(() => clearTimeout(timer));
  const seconds = (Date.now() - start) / 1000;
  const main = (await main_thread_seconds(run.cdp)) - before;
  if (process.env.DZ_PROFILE) await print_profile(run.cdp, 'PAGE_DOWNLOAD profile of one download', 14);
  for (const dir of ['tmp', 'cache', 'local', 'data', 'home']) drop_cached(path.join(run.root, dir));
  return { seconds, share: main / seconds, events: run.events - events };
}

const sides = [];
try {
  for (const [name, host_bin] of builds) sides.push({ name, run: await open_side(host_bin), shares: [], seconds: [], events: [] });
  for (let round = 0; round < rounds; round += 1) {
    for (const side of round % 2 ? [...sides].reverse() : sides) {
      const r = await download(side.run);
      side.shares.push(r.share);
      side.seconds.push(r.seconds);
      side.events.push(r.events);
    }
  }
  for (const side of sides) {
    console.log(`PAGE_DOWNLOAD ${side.name} ${mebibytes} MiB at ${bytes_per_second ? `${bytes_per_second / 1e6} MB/s` : 'full speed'}: page main thread ${line(side.shares.map((s) => s * 100), 1)} % of a core ` +
      `(download ${line(side.seconds)} s; ${line(side.events, 0)} events)`);
  }
  if (sides.length === 2) {
    const [before, after] = sides;
    console.log(`PAGE_DOWNLOAD after beside before: share ratio ${line(after.shares.map((s, i) => s / before.shares[i]), 2)}`);
  }
} finally {
  await Promise.all(sides.map(({ run }) => {
    run.site?.stop();
    return run.stop();
  }));
  fs.rmSync(work, { recursive: true, force: true });
}
