// What a long AI-minutes session costs the page in another locale than its
// own Chinese: the test host (dz_e2e_test_host) with the fake cloud, whose
// job answers with a 5,000-segment meeting, in headless Chromium. One run
// measures zh-CN and en-US side by side, alternating rounds on the same
// page: showing the session (opening the minutes page until it is drawn and
// translated), scrolling through it, and 20 s idle on it, each as the
// main-thread time Chromium counts (Performance.getMetrics TaskDuration).
// Prints one PAGE_LOCALES line per measure with both times and en-US/zh-CN.
//   node page_locales.mjs <build dir> [rounds, default 2] [idle seconds, default 20]
// The host binary may be given as DZ_TEST_HOST (to measure another build's page).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { minutes_from_cloud, set_locale, sign_in, start_page_host, wait_for } from '../../tests/e2e/harness.mjs';

const build_dir = path.resolve(process.argv[2] ?? 'build');
const rounds = Number(process.argv[3] ?? 2);
const idle_seconds = Number(process.argv[4] ?? 20);
const host_bin = process.env.DZ_TEST_HOST ?? path.join(build_dir, 'tests', 'e2e', 'dz_e2e_test_host');
const scenario = fileURLToPath(new URL('../../tests/e2e/scenario_audio.json', import.meta.url));
const SEGMENTS = 5000;

// Sentences of a meeting, holding words the page also has rows for.
const LINES = [
  '今天先确认设备固件升级的时间安排，再看无线连接的测试结果。',
  '会议室的接收器已经连接，设置页面里的增益需要统一调整。',
  '升级前请保持 USB 连接，确认版本后再重新扫描设备。',
  '3月15日 上午完成固件升级，下午检查无线信号和录音效果。',
];
const minutes = {
  segments: Array.from({ length: SEGMENTS }, (_, i) => ({
    startMs: i * 4000, endMs: i * 4000 + 3500, speakerId: `S${1 + (i % 4)}`, speakerName: ['王经理', '李工', '陈静', '赵敏'][i % 4],
    text: `${LINES[i % LINES.length]}（第 ${i + 1} 段）`, confidence: 0.9,
  })),
  summary: { title: '设备固件升级安排', detectedScene: 'meeting', summary: ['确认了升级安排。'], decisions: ['先升级固件。'], risks: [], actionItems: [] },
};

const frames = (page, n = 2) => page.evaluate((count) => new Promise((resolve) => {
  let left = count;
  const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), n);

async function main_thread_seconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

async function measure(cdp, work) {
  const start = await main_thread_seconds(cdp);
  await work();
  return (await main_thread_seconds(cdp)) - start;
}

const run = await start_page_host({ host_bin, scenario, build_dir, minutes });
try {
  const { page } = run;
  await page.goto(run.url);
  await sign_in(page);
  const minutes_nav = page.locator('.nav-item').first();
  const home_nav = page.locator('.nav-item').nth(1);
  await minutes_nav.click();
  await minutes_from_cloud(page, SEGMENTS);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const totals = { 'zh-CN': { show: 0, scroll: 0, idle: 0 }, 'en-US': { show: 0, scroll: 0, idle: 0 } };
  for (let round = 0; round < rounds; round += 1) {
    for (const locale of round % 2 ? ['en-US', 'zh-CN'] : ['zh-CN', 'en-US']) {
      await set_locale(page, locale);
      await home_nav.click();
      await page.waitForSelector('.minutes-page', { state: 'detached' });
      await frames(page, 4);
      const t = totals[locale];
      t.show += await measure(cdp, async () => {
        await minutes_nav.click();
        await wait_for(async () => (await page.locator('.segment').count()) === SEGMENTS, 'the session shown', 60000);
        await page.locator('.session-pick').click();
        await frames(page, 3);
      });
      t.scroll += await measure(cdp, async () => {
        await page.mouse.move(400, 400);
        for (let i = 0; i < 60; i += 1) {
          await page.mouse.wheel(0, 1200);
          await frames(page, 1);
        }
        await frames(page, 3);
      });
      t.idle += await measure(cdp, () => new Promise((resolve) => setTimeout(resolve, idle_seconds * 1000)));
    }
  }
  for (const what of ['show', 'scroll', 'idle']) {
    const zh = totals['zh-CN'][what] / rounds;
    const en = totals['en-US'][what] / rounds;
    console.log(`PAGE_LOCALES ${what} zh-CN=${zh.toFixed(3)}s en-US=${en.toFixed(3)}s ratio=${(en / zh).toFixed(2)}`);
  }
} finally {
  await run.stop();
}
