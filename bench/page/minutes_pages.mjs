// What a history costs the AI minutes page, each figure beside its reference
// in the same run, in rounds that alternate the two sides (which goes first
// alternates too), as min / median / max of the rounds' ratios. Test hosts
// (dz_e2e_test_host) over stored sessions in the file form the program
// writes, each with headless Chromium on its page:
//   open:    a click on AI minutes until the list and the first transcript are
//            drawn, 200 one-hour sessions of 900 segments beside 200 short ones
//            (wall time and the page's main-thread time; the listing's call,
//            from its request to its value in the page, is printed beside);
//   refresh: "刷新" with nothing changed, the same two histories (wall time),
//            and what it redraws in the long one (mutation records);
//   show:    choosing a session of 20,000 segments beside one of 1,000
//            (main-thread time, Performance.getMetrics TaskDuration);
//   idle:    20 s (or IDLE seconds) with the 20,000 segments shown beside a
//            session without a transcript, the shell's device scans running
//            (main-thread time).
//   node minutes_pages.mjs <build dir> [rounds, default 5] [idle seconds, default 20]
// The host binary may be given as DZ_TEST_HOST (to measure another build's
// page); DZ_TEST_HOST_BEFORE names a second one (an earlier build), measured
// in the same rounds, each build's ratios printed under its name. With
// DZ_PROFILE set, the main thread's busiest functions during one long open,
// an idle and a show of the 20,000 segments are printed for each build. DZ_PARTS=open or DZ_PARTS=show measures only
// the open and refresh, or only the show and idle.
import fs from 'node:fs';
import path from 'node:path';
import { PAGE_SCENARIO, test_host_builds } from './bench_builds.mjs';
import { profiled } from './main_thread_profile.mjs';
import { sign_in, start_page_host, wait_for } from '../../tests/e2e/harness.mjs';

const build_dir = path.resolve(process.argv[2] ?? 'build');
const rounds = Number(process.argv[3] ?? 5);
const idle_seconds = Number(process.argv[4] ?? 20);
const builds = test_host_builds(build_dir);
const scenario = PAGE_SCENARIO;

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

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}
const main_thread_seconds = async (cdp) => (await metrics(cdp)).TaskDuration;

function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}

function report(build, what, sides, ratios, unit = 's') {
  const r = spread(ratios);
  const [a, b] = Object.entries(sides).map(([name, v]) => `${name} median ${spread(v).median.toFixed(3)}${unit}`);
  console.log(`PAGE_MINUTES ${build} ${what}: ratio min ${r.min.toFixed(2)} median ${r.median.toFixed(2)} max ${r.max.toFixed(2)} (${a}, ${b})`);
}

async function open_page(host_bin, history) {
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

// Whether the transcript of `segments` is drawn: its heading counts them and
// its last words are in the page (a page that draws a block away from the
// view as its text has them there too). Read the same way in every build.
const transcript_drawn = (page, segments) => page.evaluate((n) => {
  const head = [...document.querySelectorAll('.minutes-section .subsection-head small')]
    .find((s) => s.textContent === (n ? `${n} 段` : '上传后云端识别'));
  if (!head) return false;
  const section = head.closest('.minutes-section');
  if (n === 0) return !section.querySelector('.segment');
  // The transcript's last child only (its last segment or block): the text of
  // the whole transcript, read at every poll, would cost the long side more.
  const last = section.querySelector('.transcript')?.lastElementChild;
  return Boolean(section.querySelector('.segment')) && Boolean(last?.textContent.includes(`（第 ${n} 段）`));
}, segments);

async function time_open(run, segments) {
  const { page } = run;
  await home_nav(page).click();
  await page.waitForSelector('.minutes-page', { state: 'detached' });
  await frames(page, 4);
  // The listing's call, from the page's request to its value in the page (the
  // longest, if the open makes more than one), timed at the bridge.
  await page.evaluate(() => {
    const bridge = window.__dzBridge;
    const invoke = bridge.invoke;
    window.__listing = { invoke, seconds: 0 };
    bridge.invoke = (name, args) => {
      if (name !== 'ai_minutes_list_sessions') return invoke(name, args);
      const start = performance.now();
      const done = () => {
        window.__listing.seconds = Math.max(window.__listing.seconds, (performance.now() - start) / 1000);
      };
      const call = invoke(name, args);
      call.then(done, done);
      return call;
    };
  });
  const before = await metrics(run.cdp);
  const start = Date.now();
  await minutes_nav(page).click();
  await wait_for(async () => (await page.locator('.session-row').count()) === 200 && transcript_drawn(page, segments),
    'the list and the first transcript', 300000);
  await frames(page, 2);
  const seconds = (Date.now() - start) / 1000;
  const after = await metrics(run.cdp);
  const listing = await page.evaluate(() => {
    window.__dzBridge.invoke = window.__listing.invoke;
    return window.__listing.seconds;
  });
  const part = (name) => after[name] - before[name];
  return { seconds, main: part('TaskDuration'), script: part('ScriptDuration'), layout: part('LayoutDuration'),
    style: part('RecalcStyleDuration'), listing };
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
    // Drawn when both calls of the refresh (inputs and sessions) have been
    // answered and two frames followed. The calls are counted at the bridge,
    // whichever way its transport receives their answers.
    const bridge = window.__dzBridge;
    const invoke = bridge.invoke;
    const refresh_calls = new Set(['ai_minutes_list_audio_inputs', 'ai_minutes_list_sessions']);
    let answered = 0;
    bridge.invoke = (name, args) => {
      const call = invoke(name, args);
      return refresh_calls.has(name) ? call.then((value) => ((answered += 1), value)) : call;
    };
    document.querySelector('.minutes-page .panel-head button').click();
    const poll = () => {
      if (answered < 2) return setTimeout(poll, 2);
      bridge.invoke = invoke;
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
  await wait_for(() => transcript_drawn(page, segments), `${segments} segments shown`, 120000);
  await frames(page, 3);
}

// One open of the long history profiled, with the rendering work the
// profiler does not see.
async function profile_open(name, run) {
  let t;
  await profiled(run.cdp, `PAGE_MINUTES ${name} profile of one long open`, async () => {
    t = await time_open(run, 900);
  });
  console.log(`PAGE_MINUTES ${name} that open: wall ${t.seconds.toFixed(3)} s, main thread ${t.main.toFixed(3)} s ` +
    `(script ${t.script.toFixed(3)}, layout ${t.layout.toFixed(3)}, style ${t.style.toFixed(3)}), listing answer ${t.listing.toFixed(3)} s`);
}

const now = 1_800_000_000_000;
const long_history = Array.from({ length: 200 }, (_, i) => session(`aim_${now + i}`, now + i, 900));
const short_history = Array.from({ length: 200 }, (_, i) => session(`aim_${now + i}`, now + i, 3));
const long_one = session(`aim_${now + 7001}`, now + 3, 20000);
const thousand = session(`aim_${now + 7002}`, now + 2, 1000);
const empty = session(`aim_${now + 7003}`, now + 1, 0, { status: 'recorded' });

// Which of two goes first alternates with the round.
const in_turn = (round, pair) => (round % 2 ? [...pair].reverse() : pair);

const parts = process.env.DZ_PARTS ?? 'open show';
const sides = [];
try {
  for (const [name, host_bin] of builds) {
    const side = { name };
    sides.push(side);
    if (parts.includes('open')) {
      side.long = await open_page(host_bin, long_history);
      side.short = await open_page(host_bin, short_history);
    }
    if (parts.includes('show')) side.shows = await open_page(host_bin, [long_one, thousand, empty]);
  }
  if (parts.includes('open')) await measure_open();
  if (parts.includes('show')) await measure_show();
} finally {
  await Promise.all(sides.flatMap((side) => [side.long, side.short, side.shows].filter(Boolean).map((run) => run.stop())));
}

async function measure_open() {
  if (process.env.DZ_PROFILE) for (const side of sides) await profile_open(side.name, side.long);
  for (const side of sides) {
    Object.assign(side, { open: { long: [], short: [] }, page: { long: [], short: [] }, parts: [], listing: { long: [], short: [] },
      refresh: { long: [], short: [] }, redrawn: [] });
  }
  for (let round = 0; round < rounds; round += 1) {
    for (const side of in_turn(round, sides)) {
      for (const [name, segments] of in_turn(round, [['long', 900], ['short', 3]])) {
        const t = await time_open(side[name], segments);
        side.open[name].push(t.seconds);
        side.page[name].push(t.main);
        side.listing[name].push(t.listing);
        if (name === 'long') side.parts.push(t);
      }
      for (const name of in_turn(round, ['long', 'short'])) {
        const r = await time_refresh(side[name]);
        side.refresh[name].push(r.seconds);
        if (name === 'long') side.redrawn.push(r.changes);
      }
    }
  }
  for (const side of sides) {
    const ratio = (v) => v.long.map((x, i) => x / v.short[i]);
    report(side.name, 'open 200x900 beside 200 short (wall)', side.open, ratio(side.open));
    report(side.name, 'open 200x900 beside 200 short (page main thread)', side.page, ratio(side.page));
    const median = (key) => spread(side.parts.map((t) => t[key])).median.toFixed(3);
    console.log(`PAGE_MINUTES ${side.name} long open, medians: main thread ${median('main')} s (script ${median('script')}, ` +
      `layout ${median('layout')}, style ${median('style')}); listing answer ${median('listing')} s long, ` +
      `${spread(side.listing.short).median.toFixed(3)} s short`);
    report(side.name, 'refresh 200x900 beside 200 short', side.refresh, ratio(side.refresh));
    console.log(`PAGE_MINUTES ${side.name} refresh with nothing changed redraws: ${side.redrawn.join(' ')} mutation records`);
  }
}

async function measure_show() {
  for (const side of sides) {
    await minutes_nav(side.shows.page).click();
    await wait_for(async () => (await side.shows.page.locator('.session-row').count()) === 3, 'the three sessions', 60000);
    Object.assign(side, { show: { '20000': [], '1000': [] }, idle: { '20000': [], none: [] } });
  }
  if (process.env.DZ_PROFILE) {
    for (const side of sides) {
      await choose(side.shows, long_one.id, 20000);
      const main = await profiled(side.shows.cdp, `PAGE_MINUTES ${side.name} profile of ${idle_seconds} s idle with 20,000 shown`,
        () => main_thread(side.shows, () => new Promise((resolve) => setTimeout(resolve, idle_seconds * 1000))));
      console.log(`PAGE_MINUTES ${side.name} that idle: main thread ${main.toFixed(3)} s`);
      await choose(side.shows, empty.id, 0);
      const before = await metrics(side.shows.cdp);
      await profiled(side.shows.cdp, `PAGE_MINUTES ${side.name} profile of showing 20,000`, () => choose(side.shows, long_one.id, 20000));
      const after = await metrics(side.shows.cdp);
      const part = (name) => (after[name] - before[name]).toFixed(3);
      console.log(`PAGE_MINUTES ${side.name} that show: main thread ${part('TaskDuration')} s (script ${part('ScriptDuration')}, ` +
        `layout ${part('LayoutDuration')}, style ${part('RecalcStyleDuration')})`);
    }
  }
  for (let round = 0; round < rounds; round += 1) {
    for (const side of in_turn(round, sides)) {
      for (const [s, n] of in_turn(round, [[long_one, 20000], [thousand, 1000]])) {
        await choose(side.shows, empty.id, 0);
        side.show[String(n)].push(await main_thread(side.shows, () => choose(side.shows, s.id, n)));
      }
    }
    // Idle one page at a time, so that the other pages' work does not share the cores with it.
    for (const side of in_turn(round, sides)) {
      for (const [s, n, name] of in_turn(round, [[long_one, 20000, '20000'], [empty, 0, 'none']])) {
        await choose(side.shows, s.id, n);
        side.idle[name].push(await main_thread(side.shows, () => new Promise((resolve) => setTimeout(resolve, idle_seconds * 1000))));
      }
    }
  }
  for (const side of sides) {
    report(side.name, 'show 20,000 segments beside 1,000 (main thread)', side.show, side.show['20000'].map((v, i) => v / side.show['1000'][i]));
    report(side.name, `idle ${idle_seconds} s with 20,000 shown beside none (main thread)`, side.idle,
      side.idle['20000'].map((v, i) => v / side.idle.none[i]));
  }
}
