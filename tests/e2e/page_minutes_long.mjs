// A long transcript on the AI minutes page: a device scan of the shell draws
// nothing of the page; every segment can be scrolled to, found with the
// browser's find, selected and copied whole; "复制全文" copies all of it.
//   DZ_TEST_HOST, DZ_BUILD_DIR, DZ_ARTIFACTS (screenshots, optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { minutes_from_cloud, sign_in, start_page_host, wait_for } from './harness.mjs';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin && process.env.DZ_BUILD_DIR, 'DZ_TEST_HOST and DZ_BUILD_DIR must be set');
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

const SEGMENTS = 800;
const text_of = (i) => `第 ${i + 1} 段：确认接收器的固件版本与无线信号。`;
const minutes = {
  segments: Array.from({ length: SEGMENTS }, (_, i) => ({
    startMs: i * 4000, endMs: i * 4000 + 3500, speakerId: `S${1 + (i % 3)}`, speakerName: ['王经理', '李工', '陈静'][i % 3],
    text: text_of(i), confidence: 0.9,
  })),
  summary: { title: '固件升级安排', detectedScene: 'meeting', summary: ['确认了升级安排。'], decisions: [], risks: [], actionItems: [] },
};

let run, page;

before(async () => {
  run = await start_page_host({
    host_bin,
    scenario: fileURLToPath(new URL('scenario_audio.json', import.meta.url)),
    minutes,
  });
  page = run.page;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(run.url).origin });
  await page.goto(run.url);
  await sign_in(page);
  await page.locator('.nav-item', { hasText: 'AI 纪要' }).click();
  await minutes_from_cloud(page, SEGMENTS);
});

after(async () => {
  await run?.stop();
});

const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

// The click handlers the page drew last (Preact keeps an element's handlers
// in its own member): a drawing of the page makes its inline handlers anew,
// even where it changes nothing in the document.
const handlers = () => page.evaluate(() => {
  const of = (selector) => document.querySelector(selector)?.__e?.onClick ?? null;
  window.__drawn = window.__drawn ?? [];
  const now = [of('.session-pick'), [...document.querySelectorAll('.current-session button')].find((b) => b.textContent === '复制全文')?.__e?.onClick];
  window.__drawn.push(now);
  return now.map((h) => typeof h).join(' ');
});

test('minutes: a device scan of the shell draws nothing of the minutes page', async () => {
  // The page's own last change (the upload's toast) is over first.
  await page.waitForSelector('.minutes-toast', { state: 'detached', timeout: 30000 });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await handlers(), 'function function', 'the drawn handlers are readable');
  await page.evaluate(() => {
    window.__minutes_changes = 0;
    window.__minutes_seen = [];
    window.__minutes_watch = new MutationObserver((records) => {
      window.__minutes_changes += records.length;
      for (const r of records) window.__minutes_seen.push(`${r.type} ${r.target.className ?? r.target.nodeName}`);
    });
    window.__minutes_watch.observe(document.querySelector('.minutes-page'), {
      childList: true, subtree: true, characterData: true, attributes: true,
    });
    window.__shell_changes = 0;
    window.__shell_watch = new MutationObserver((records) => {
      window.__shell_changes += records.filter((r) => !document.querySelector('.minutes-page').contains(r.target)).length;
    });
    window.__shell_watch.observe(document.querySelector('main.app-shell'), {
      childList: true, subtree: true, characterData: true, attributes: true,
    });
  });
  // The shell's scan: its button is disabled while it runs and enabled again after.
  const rescan = page.locator('button', { hasText: '重新扫描' });
  await rescan.click();
  await wait_for(async () => (await page.evaluate(() => window.__shell_changes)) > 0, 'the scan drawn in the shell');
  await wait_for(() => rescan.isEnabled(), 'the scan ended', 30000);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const changes = await page.evaluate(() => {
    window.__minutes_watch.disconnect();
    window.__shell_watch.disconnect();
    return window.__minutes_seen;
  });
  assert.deepEqual(changes, [], 'mutations inside the minutes page during a scan');
  await handlers();
  const redrawn = await page.evaluate(() => window.__drawn[0].map((h, i) => h !== window.__drawn[1][i]));
  assert.deepEqual(redrawn, [false, false], 'the page (its records list, its own body) drawn again during a scan');
});

// The segment drawn whole with the words of segment i, once the view has come to it.
const drawn_segment = (i) => page.locator('.segment', { has: page.locator('p', { hasText: text_of(i) }) });

test('minutes: every segment of a long transcript can be scrolled to and found', async () => {
  // Every segment's words are in the page, drawn whole or not yet.
  const words = await page.locator('.transcript').evaluate((list) => list.textContent);
  for (let i = 0; i < SEGMENTS; i += 1) assert.ok(words.includes(text_of(i)), `segment ${i} in the page`);
  for (const i of [0, 377, SEGMENTS - 1]) {
    // The view is brought to the block that holds the segment; the segment is then drawn whole.
    await page.evaluate((n) => [...document.querySelectorAll('.segment-block')]
      .find((block) => block.textContent.includes(n))
      .scrollIntoView({ block: 'center' }), text_of(i));
    await wait_for(async () => (await drawn_segment(i).count()) === 1, `segment ${i} drawn`);
    const segment = drawn_segment(i);
    await segment.scrollIntoViewIfNeeded();
    const box = await segment.boundingBox();
    const view = page.viewportSize();
    assert.ok(box && box.height > 10 && box.y >= 0 && box.y + box.height <= view.height, `segment ${i} in view: ${JSON.stringify(box)}`);
    assert.equal(await segment.locator('strong').innerText(), ['王经理', '李工', '陈静'][i % 3]);
    if (i === 377 && artifacts) await page.screenshot({ path: path.join(artifacts, 'ai-minutes-long-scrolled-zh-CN.png') });
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  // The browser's find reaches segments far outside the view and selects
  // them; the view goes to what was found, and it is drawn whole there.
  for (const i of [600, SEGMENTS - 2]) {
    const found = await page.evaluate((text) => {
      window.getSelection().removeAllRanges();
      const hit = window.find(text, true, false, true);
      const node = window.getSelection().anchorNode;
      if (!hit || !node?.parentElement?.closest('.transcript')) return false;
      // What the find bar does once it has found: the view goes to the match.
      const at = window.getSelection().getRangeAt(0).getBoundingClientRect();
      let scroller = node.parentElement;
      while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
      scroller.scrollBy(0, at.top - window.innerHeight / 2);
      return true;
    }, text_of(i));
    assert.ok(found, `find reaches segment ${i}`);
    await wait_for(async () => (await drawn_segment(i).count()) === 1, `segment ${i} drawn where it was found`);
    const box = await drawn_segment(i).boundingBox();
    assert.ok(box && box.y + box.height > 0 && box.y < page.viewportSize().height, `segment ${i} found in view: ${JSON.stringify(box)}`);
  }
  // The transcript stays inside its column: no sideways scroll, nothing past the side column.
  const layout = await page.evaluate(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    return {
      sideways: document.scrollingElement.scrollWidth - window.innerWidth,
      transcript_right: box('.transcript').right,
      main_right: box('.minutes-main').right,
      side_left: box('.minutes-side').left,
    };
  });
  assert.ok(layout.sideways <= 0, `no sideways scroll: ${JSON.stringify(layout)}`);
  assert.ok(layout.transcript_right <= layout.main_right + 1 && layout.main_right <= layout.side_left, JSON.stringify(layout));
  if (artifacts) await page.screenshot({ path: path.join(artifacts, 'ai-minutes-long-find-zh-CN.png') });
});

test('minutes: a selection of the whole transcript copies every segment, and so does 复制全文', async () => {
  await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('.transcript'));
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
  });
  const selected = await page.evaluate(() => window.getSelection().toString());
  await page.keyboard.press('Control+C');
  await wait_for(async () => (await clipboard()).includes(text_of(SEGMENTS - 1)), 'the copied selection');
  const copied = await clipboard();
  for (const text of [selected, copied]) {
    for (let i = 0; i < SEGMENTS; i += 1) assert.ok(text.includes(text_of(i)), `segment ${i} copied`);
  }
  await page.evaluate(() => window.getSelection().removeAllRanges());
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.locator('button', { hasText: '复制全文' }).click();
  await wait_for(async () => (await clipboard()).length > 0, 'the full text on the clipboard');
  const full = await clipboard();
  for (let i = 0; i < SEGMENTS; i += 1) assert.ok(full.includes(text_of(i)), `segment ${i} in the full text`);
});
