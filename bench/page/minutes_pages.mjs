// What a history costs the AI minutes page, each figure beside its reference
// in the same run, in rounds that alternate the two sides (which goes first
// alternates too), as min / median / max of the rounds' ratios. Two test hosts
// (dz_e2e_test_host) over stored sessions in the file form the program
// writes, each with headless Chromium on its page:
//   open:    a click on AI minutes until the list and the first transcript are
//            drawn, 200 one-hour sessions of 900 segments beside 200 short ones
//            (wall time);
//   refresh: "刷新" with nothing changed, the same two histories (wall time),
//            and what it redraws in the long one (mutation records);
//   show:    choosing a session of 20,000 segments beside one of 1,000
//            (main-thread time, Performance.getMetrics TaskDuration);
//   idle:    20 s (or IDLE seconds) with the 20,000 segments shown beside a
//            session without a transcript, the shell's device scans running
//            (main-thread time).
//   node minutes_pages.mjs <build dir> [rounds, default 5] [idle seconds, default 20]
// The host binary may be given as DZ_TEST_HOST (to measure another build's page).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sign_in, start_page_host, wait_for } from '../../tests/e2e/harness.mjs';

const build_dir = path.resolve(process.argv[2] ?? 'build');
const rounds = Number(process.argv[3] ?? 5);
const idle_seconds = Number(process.argv[4] ?? 20);
const host_bin = process.env.DZ_TEST_HOST ?? path.join(build_dir, 'tests', 'e2e', 'dz_e2e_test_host');
const scenario = fileURLToPath(new URL('../../tests/e2e/scenario_page.json', import.meta.url));

const LINE = '今天先确认设备固件升级的时间安排，再看无线连接的测试结果';
function session(id, updated, segments, extra = {}) {
  return {
    id, title: `周会 ${id.slice(-4)}`, source: 'rxRealtime', scene: 'meeting', mode: 'chunked', status: 'completed',
    localDir: '', audioPath: null, sampleRate: 48000, channels: 4, durationMs: 3600000, sizeBytes: 1382400044,
    lastError: null, cloudJobId: `job-${id}`,
    transcript: Array.from({ length: segments }, (_, k) => ({
      startMs: k * 4000, endMs: k * 4000 + 3500, speakerId: `S${1 + (k % 4)}`, speakerName: k % 2 ? '李工' : '王经理',
      text: `${LINE}（第 ${k + 1} 段）。`, confidence: 0.9,
    })),
    summary: segments ? { title: '纪要', detectedScene: 'meeting', summary: ['要点一'], decisions: ['结论'], risks: [], actionItems: [] } : null,
    createdAt: String(updated), updatedAt: String(updated), ...extra,
  };
}

// Sessions written where the host's listing reads them.
function store(run, sessions) {
  const root = path.join(run.data_dir, 'ai-minutes');
  for (const s of sessions) {
    const dir = path.join(root, s.id);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'session.json'), JSON.stringify({ ...s, localDir: dir }, null, 2));
  }
}

const frames = (page, n = 2) => page.evaluate((count) => new Promise((resolve) => {
  let left = count;
  const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), n);

async function main_thread_seconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}

function report(what, sides, ratios, unit = 's') {
  const r = spread(ratios);
  const [a, b] = Object.entries(sides).map(([name, v]) => `${name} median ${spread(v).median.toFixed(3)}${unit}`);
  console.log(`PAGE_MINUTES ${what}: ratio min ${r.min.toFixed(2)} median ${r.median.toFixed(2)} max ${r.max.toFixed(2)} (${a}, ${b})`);
}

async function open_page(history) {
  const run = await start_page_host({ host_bin, scenario, build_dir, cloud: true });
  store(run, history);
  await run.page.goto(run.url);
  await sign_in(run.page);
  run.cdp = await run.page.context().newCDPSession(run.page);
  await run.cdp.send('Performance.enable');
  return run;
}

const minutes_nav = (page) => page.locator('.nav-item', { hasText: 'AI 纪要' });
const home_nav = (page) => page.locator('.nav-item').nth(1);

async function time_open(run, segments) {
  const { page } = run;
  await home_nav(page).click();
  await page.waitForSelector('.minutes-page', { state: 'detached' });
  await frames(page, 4);
  const start = Date.now();
  await minutes_nav(page).click();
  await wait_for(async () => page.evaluate((n) => document.querySelectorAll('.session-row').length === 200 &&
    document.querySelectorAll('.segment').length === n, segments), 'the list and the first transcript', 120000);
  await frames(page, 2);
  return (Date.now() - start) / 1000;
}

async function time_refresh(run) {
  const { page } = run;
  await page.evaluate(() => {
    window.__changes = 0;
    window.__watch = new MutationObserver((records) => { window.__changes += records.length; });
    window.__watch.observe(document.querySelector('.minutes-page'), { childList: true, subtree: true, characterData: true, attributes: true });
  });
  const start = Date.now();
  await page.evaluate(() => new Promise((resolve) => {
    // Drawn when both calls of the refresh (inputs and sessions) have their
    // answers read and two frames followed.
    const json = Response.prototype.json;
    let answered = 0;
    Response.prototype.json = function counted() {
      return json.call(this).then((value) => {
        answered += 1;
        return value;
      });
    };
    document.querySelector('.minutes-page .panel-head button').click();
    const poll = () => {
      if (answered < 2) return setTimeout(poll, 2);
      Response.prototype.json = json;
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    };
    poll();
  }));
  const seconds = (Date.now() - start) / 1000;
  const changes = await page.evaluate(() => {
    window.__watch.disconnect();
    return window.__changes;
  });
  return { seconds, changes };
}

async function main_thread(run, work) {
  const start = await main_thread_seconds(run.cdp);
  await work();
  return (await main_thread_seconds(run.cdp)) - start;
}

async function choose(run, id, segments) {
  const { page } = run;
  await page.locator(`.session-row:has-text("周会 ${id.slice(-4)}") .session-pick`).click();
  await wait_for(async () => (await page.locator('.segment').count()) === segments, `${segments} segments shown`, 120000);
  await frames(page, 3);
}

const now = 1_800_000_000_000;
const long_history = Array.from({ length: 200 }, (_, i) => session(`aim_${now + i}`, now + i, 900));
const short_history = Array.from({ length: 200 }, (_, i) => session(`aim_${now + i}`, now + i, 3));
const long_one = session(`aim_${now + 7001}`, now + 3, 20000);
const thousand = session(`aim_${now + 7002}`, now + 2, 1000);
const empty = session(`aim_${now + 7003}`, now + 1, 0, { status: 'recorded' });

const long = await open_page(long_history);
const short = await open_page(short_history);
const shows = await open_page([long_one, thousand, empty]);
try {
  const open = { long: [], short: [] };
  const refresh = { long: [], short: [] };
  const redrawn = [];
  for (let round = 0; round < rounds; round += 1) {
    const order = round % 2 ? [['short', short, 3], ['long', long, 900]] : [['long', long, 900], ['short', short, 3]];
    for (const [name, run, segments] of order) open[name].push(await time_open(run, segments));
    for (const [name, run] of order) {
      const r = await time_refresh(run);
      refresh[name].push(r.seconds);
      if (name === 'long') redrawn.push(r.changes);
    }
  }
  report('open 200x900 beside 200 short', open, open.long.map((v, i) => v / open.short[i]));
  report('refresh 200x900 beside 200 short', refresh, refresh.long.map((v, i) => v / refresh.short[i]));
  console.log(`PAGE_MINUTES refresh with nothing changed redraws: ${redrawn.join(' ')} mutation records`);

  await minutes_nav(shows.page).click();
  await wait_for(async () => (await shows.page.locator('.session-row').count()) === 3, 'the three sessions', 60000);
  const show = { '20000': [], '1000': [] };
  const idle = { '20000': [], none: [] };
  for (let round = 0; round < rounds; round += 1) {
    const order = round % 2 ? [[thousand, 1000], [long_one, 20000]] : [[long_one, 20000], [thousand, 1000]];
    for (const [s, n] of order) {
      await choose(shows, empty.id, 0);
      show[String(n)].push(await main_thread(shows, () => choose(shows, s.id, n)));
    }
    for (const [s, n, name] of round % 2 ? [[empty, 0, 'none'], [long_one, 20000, '20000']] : [[long_one, 20000, '20000'], [empty, 0, 'none']]) {
      await choose(shows, s.id, n);
      idle[name].push(await main_thread(shows, () => new Promise((resolve) => setTimeout(resolve, idle_seconds * 1000))));
    }
  }
  report('show 20,000 segments beside 1,000 (main thread)', show, show['20000'].map((v, i) => v / show['1000'][i]));
  report(`idle ${idle_seconds} s with 20,000 shown beside none (main thread)`, idle, idle['20000'].map((v, i) => v / idle.none[i]));
} finally {
  await Promise.all([long.stop(), short.stop(), shows.stop()]);
}
