// Sign-in, sign-out and the AI minutes page in headless Chromium, through
// the test host with a scripted audio input and the fake account and minutes
// service (DEZIZOVAV_TEST_SETTINGS points the program at it).
//   DZ_TEST_HOST, DZ_BUILD_DIR, DZ_ARTIFACTS (screenshots, optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { TEST_USER, close_settings_popover, sign_in, start_page_host, wait_for } from './harness.mjs';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin && process.env.DZ_BUILD_DIR, 'DZ_TEST_HOST and DZ_BUILD_DIR must be set');
const artifacts = process.env.DZ_ARTIFACTS;
if (artifacts) fs.mkdirSync(artifacts, { recursive: true });

let run, page;
const shot = (name) => (artifacts ? page.screenshot({ path: path.join(artifacts, name) }) : null);

function log_text() {
  const dir = path.join(run.data_dir, 'logs');
  return fs.existsSync(dir) ? fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('') : '';
}

function all_written_files(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? all_written_files(p) : e.isFile() ? [p] : [];
  });
}

async function set_locale_on_card(code) {
  await page.selectOption('.auth-language select', code);
}

async function set_locale_in_shell(code) {
  await page.click('.settings-button');
  await page.selectOption('.app-settings-popover select', code);
  await close_settings_popover(page);
}

before(async () => {
  run = await start_page_host({
    host_bin,
    scenario: fileURLToPath(new URL('scenario_minutes.json', import.meta.url)),
  });
  page = run.page;
  await page.goto(run.url);
});

after(async () => {
  await run?.stop();
});

test('screens: sign-in and AI minutes screenshots in zh-CN and en-US', async () => {
  await page.waitForSelector('.splash-shell');
  await page.keyboard.press('Shift');
  await page.waitForSelector('form.auth-card');
  await shot('sign-in-zh-CN.png');
  await set_locale_on_card('en-US');
  await wait_for(async () => (await page.locator('.auth-card h2').innerText()) === 'Sign in to Varnel ID', 'the English card');
  await shot('sign-in-en-US.png');
  await set_locale_on_card('zh-CN');
  await wait_for(async () => (await page.locator('.auth-card h2').innerText()) === '登录 Varnel ID', 'the Chinese card');
});

test('account: the card\'s own error follows a later change of language', async () => {
  await page.click('form.auth-card button[type="submit"]');
  const card = async () => [await page.locator('.auth-card h2').innerText(), await page.locator('.auth-error').innerText().catch(() => '')];
  await wait_for(async () => (await card())[1] === '请输入账号和密码。', 'the Chinese error');
  for (const [code, heading, error] of [
    ['en-US', 'Sign in to Varnel ID', 'Enter your account and password.'],
    ['de-DE', 'Bei Varnel ID anmelden', 'Geben Sie Konto und Passwort ein.'],
    ['zh-CN', '登录 Varnel ID', '请输入账号和密码。'],
  ]) {
    await set_locale_on_card(code);
    await wait_for(async () => (await card())[0] === heading, `the ${code} card`);
    assert.deepEqual(await card(), [heading, error]);
  }
});

// A close held while the sign-in card shows (no tray; a recording runs in
// the back end): the notice stands above the card, as wide as it, in the
// card's language, and goes when dismissed.
test('account: a close held on the sign-in card shows its notice above the card', async () => {
  await set_locale_on_card('en-US');
  await wait_for(async () => (await page.locator('.auth-card h2').innerText()) === 'Sign in to Varnel ID', 'the English card');
  // What the back end says runs while the notice stands (it asks every second).
  await run.control('work', { kinds: ['recording', 'import'] });
  await run.control('emit', { name: 'window-close-deferred', payload: { work: ['recording', 'import'] } });
  const notice = page.locator('.auth-shell > .close-notice');
  await notice.waitFor();
  assert.equal(await notice.locator('p').innerText(),
    'The window was minimized: the work below is still running. You can close DeziZovav once it has finished.');
  const items = await notice.locator('li').allInnerTexts();
  assert.equal(items.length, 2);
  assert.equal(items[1], 'Audio import');
  assert.doesNotMatch((await notice.innerText()), /[\u4e00-\u9fff]/);
  const [box, card] = [await notice.boundingBox(), await page.locator('form.auth-card').boundingBox()];
  assert.ok(box.y + box.height <= card.y, `the notice ${JSON.stringify(box)} stands above the card ${JSON.stringify(card)}`);
  assert.ok(Math.abs(box.x - card.x) < 1 && Math.abs(box.width - card.width) < 1, 'as wide as the card');
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'no sideways scroll');
  await shot('sign-in-close-notice-en-US.png');
  await notice.locator('button').click();
  await wait_for(async () => (await page.locator('.close-notice').count()) === 0, 'the dismissed notice to go');
  await run.control('work', { kinds: [] });
  await set_locale_on_card('zh-CN');
  await wait_for(async () => (await page.locator('.auth-card h2').innerText()) === '登录 Varnel ID', 'the Chinese card');
});

test('account: a key dismisses the splash and sign-in logs the masked identifier', async () => {
  await page.goto(run.url);
  await page.waitForSelector('.splash-shell');
  await sign_in(page);
  await wait_for(() => log_text().includes('Varnel ID 登录成功：al***@example.com'), 'the sign-in line');
  for (const file of all_written_files(run.root)) {
    if (file.includes(`${path.sep}cloud${path.sep}`) || file.includes(`${path.sep}chromium${path.sep}`)) continue;
    const text = fs.readFileSync(file, 'latin1');
    assert.ok(!text.includes(TEST_USER.identifier), `${file} holds the identifier`);
    assert.ok(!text.includes(TEST_USER.password), `${file} holds the password`);
  }
});

test('minutes: a short meeting is recorded, uploaded, exported and deleted', async () => {
  await page.locator('.nav-item', { hasText: 'AI 纪要' }).click();
  const start = page.locator('button', { hasText: 'RX 实时录制' });
  await wait_for(() => start.isEnabled(), 'an audio input');
  await start.click();
  await wait_for(
    async () => (await page.locator('.level-banner .level-bar span').getAttribute('style') ?? '').match(/width: ?([1-9]\d*)%/),
    'the level meter moving',
  );
  await wait_for(async () => !(await page.locator('.level-banner').innerText()).startsWith('00:00'), 'a second recorded', 10000);
  await page.locator('button', { hasText: '停止录制' }).click();
  await wait_for(async () => (await page.locator('.session-row.active').innerText()).includes('待上传 · RX 实时'), 'the recorded row');

  await page.locator('.current-session button.primary').click();
  await page.waitForSelector('.minutes-dialog');
  await page.locator('.minutes-dialog button', { hasText: '同意并上传' }).click();
  await wait_for(async () => (await page.locator('.segment').count()) > 0, 'the transcript', 60000);
  assert.match(await page.locator('.minutes-summary').innerText(), /\S/);
  await page.evaluate(() => document.querySelector('.workspace')?.scrollTo(0, 0));
  await shot('ai-minutes-zh-CN.png');
  await set_locale_in_shell('en-US');
  await page.waitForTimeout(300);
  await shot('ai-minutes-en-US.png');
  await set_locale_in_shell('zh-CN');

  const target = path.join(run.root, 'tmp', 'minutes-export.md');
  await run.control('dialogs', { answers: [target] });
  await page.locator('.current-session button', { hasText: 'Markdown' }).click();
  await wait_for(() => fs.existsSync(target), 'the exported file');
  const exported = fs.readFileSync(target, 'utf8');
  const segment_text = await page.locator('.segment p').first().innerText();
  assert.ok(exported.includes(segment_text), exported);

  await run.control('dialogs', { answers: [true] });
  const rows = await page.locator('.session-row').count();
  await page.locator('.session-row.active .session-delete').click();
  await wait_for(async () => (await page.locator('.minutes-toast').innerText().catch(() => '')) === '已删除', 'the deletion toast');
  await wait_for(async () => (await page.locator('.session-row').count()) === rows - 1, 'the row gone');
  assert.ok(fs.readFileSync(run.cloud.log, 'utf8').includes('"DELETE"'), 'the cloud job deletion');
});

test('account: sign-out returns to the sign-in card and an expired token lands there too', async () => {
  await page.click('.settings-button');
  await page.locator('.app-settings-popover button', { hasText: '退出' }).click();
  await page.waitForSelector('form.auth-card');
  assert.equal(await run.credential('get'), null);

  await run.credential('set', 'a-token-the-service-never-issued');
  await page.goto(run.url);
  await page.waitForSelector('.splash-shell');
  await page.keyboard.press('Shift');
  await wait_for(async () => (await page.locator('.auth-error').innerText().catch(() => '')) === '登录状态已过期，请重新登录。', 'the expiry text');
  assert.equal(await run.credential('get'), null);
});
