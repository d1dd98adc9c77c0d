import { afterEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { install_bridge } from './bridge/bridge.js';
import { AppShell } from './app_shell.jsx';
import { translate_text } from './i18n/translate.js';

afterEach(() => {
  delete window.webkit;
  localStorage.clear();
});

// The whole shell draws through several rounds of its host's answers; a
// loaded machine takes longer than vitest's default waits for that.
vi.setConfig({ testTimeout: 60_000 });
const wait_for = (check) => vi.waitFor(check, { timeout: 20_000, interval: 20 });

test('on start the root stores the locale and writes the start line once the log folder is known', async () => {
  const posted = [];
  window.webkit = { messageHandlers: { dz: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
  localStorage.setItem('dezizovav.locale', 'fr');
  const bridge = install_bridge(window);
  const root = document.createElement('div');

  await act(() => render(<AppShell />, root));
  expect(localStorage.getItem('dezizovav.locale')).toBe('fr-FR');
  expect(document.documentElement.lang).toBe('fr-FR');
  const log_dir = posted.find((m) => m.cmd === 'get_log_dir');
  expect(log_dir).toBeDefined();
  // The host draws the context menu with the page's labels, in its locale.
  expect(posted.find((m) => m.kind === 'menu').labels).toMatchObject({ cut: 'Couper', copy: 'Copier', paste: 'Coller' });
  // The splash shows first; beside it the configured origins and the stored token are read.
  expect(root.querySelector('.splash-shell')).not.toBe(null);
  expect(posted.some((m) => m.kind === 'config')).toBe(true);
  expect(posted.filter((m) => m.cmd === 'append_app_log')).toEqual([]);

  await act(async () => bridge.reply({ id: log_dir.id, ok: true, value: '/home/u/logs', load: log_dir.load }));
  await wait_for(() => expect(posted.some((m) => m.cmd === 'append_app_log')).toBe(true));
  const start = posted.find((m) => m.cmd === 'append_app_log');
  expect(start.args.line).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}DeziZovav 启动$/);
  // No stored token: a key press dismisses the splash and the sign-in card shows, without auth_session.
  const config = posted.find((m) => m.kind === 'config');
  await act(async () => bridge.reply({ id: config.id, ok: true, value: { global: 'https://api-global.invalid', china: 'https://api-china.invalid' }, load: config.load }));
  const token = await wait_for(() => {
    const t = posted.find((m) => m.kind === 'credential' && m.op === 'get');
    expect(t).toBeDefined();
    return t;
  });
  await act(async () => bridge.reply({ id: token.id, ok: true, value: null, load: token.load }));
  await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
  await wait_for(() => expect(root.querySelector('form.auth-card')).not.toBe(null));
  expect(posted.some((m) => m.cmd === 'auth_session')).toBe(false);
  expect(root.querySelector('.auth-card h2').textContent).toBe('Se connecter à Varnel ID');
  await act(() => render(null, root));
});

// A host that answers the calls it has a handler for (`handlers[cmd]` gives
// the value, or throws the error text) and leaves the others pending; the
// credential store holds `token`, and a close held before the page listened
// was held by `held`, until the page dismisses it.
function scripted_host({ handlers = {}, token = null, held = [] } = {}) {
  const posted = [];
  let bridge;
  const answer = (message, ok, value) => setTimeout(() => bridge.reply({ id: message.id, ok, value, load: message.load }), 0);
  window.webkit = {
    messageHandlers: {
      dz: {
        postMessage: (text) => {
          const message = JSON.parse(text);
          posted.push(message);
          if (message.kind === 'config') answer(message, true, { global: 'https://api-global.invalid', china: 'https://api-china.invalid' });
          if (message.kind === 'credential' && message.op === 'get') answer(message, true, token);
          if (message.kind === 'credential' && message.op !== 'get') answer(message, true, null);
          if (message.kind === 'held') answer(message, true, message.op === 'read' ? held : null);
          if (message.kind !== 'invoke' || !(message.cmd in handlers)) return;
          try {
            answer(message, true, handlers[message.cmd](message.args));
          } catch (error) {
            answer(message, false, error);
          }
        },
      },
    },
  };
  bridge = install_bridge(window);
  return posted;
}

const frames = () => act(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

function type_into(input, text) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

function choose(select, value) {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

test('a change of language keeps what the user typed on the sign-in card, whose texts are not translated after drawing', async () => {
  localStorage.setItem('dezizovav.locale', 'zh-CN');
  scripted_host({ handlers: { auth_login: () => { throw '登录已取消'; } } });
  const root = document.body.appendChild(document.createElement('div'));
  await act(() => render(<AppShell />, root));
  await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
  await wait_for(() => expect(root.querySelector('form.auth-card')).not.toBe(null));

  const [identifier, password] = root.querySelectorAll('form.auth-card input:not([type=checkbox])');
  await act(() => type_into(identifier, 'zoe@example.invalid'));
  await act(() => type_into(password, 'secret'));
  await act(() => choose(root.querySelector('.auth-language select'), 'de-DE'));
  expect(root.querySelector('form.auth-card input[name=username]').value).toBe('zoe@example.invalid');
  expect(root.querySelector('form.auth-card input[name=password]').value).toBe('secret');

  // The service's own text stays as it came, though it holds a phrase of the tables.
  await act(() => root.querySelector('form.auth-card button[type=submit]').click());
  await wait_for(() => expect(root.querySelector('.auth-error')?.textContent).toBe('登录已取消'));
  await act(() => choose(root.querySelector('.auth-language select'), 'en-US'));
  await frames();
  expect(root.querySelector('.auth-error').textContent).toBe('登录已取消');
  expect(root.querySelector('form.auth-card input[name=username]').value).toBe('zoe@example.invalid');
  await act(() => render(null, root));
  root.remove();
});

test('the sign-in card\'s own error is drawn in the language chosen after it was shown', async () => {
  localStorage.setItem('dezizovav.locale', 'zh-CN');
  scripted_host();
  const root = document.body.appendChild(document.createElement('div'));
  await act(() => render(<AppShell />, root));
  await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
  await wait_for(() => expect(root.querySelector('form.auth-card')).not.toBe(null));
  await act(() => root.querySelector('form.auth-card button[type=submit]').click());
  const shown = [root.querySelector('.auth-error')?.textContent];
  for (const locale of ['en-US', 'de-DE']) {
    await act(() => choose(root.querySelector('.auth-language select'), locale));
    shown.push(root.querySelector('.auth-error').textContent);
  }
  expect(shown).toEqual(['请输入账号和密码。', 'Enter your account and password.', 'Geben Sie Konto und Passwort ein.']);
  expect(root.querySelector('.auth-card h2').textContent).toBe('Bei Varnel ID anmelden');
  await act(() => render(null, root));
  root.remove();
});

test('a change of language keeps the AI minutes page: its title field, its selection and its status', async () => {
  localStorage.setItem('dezizovav.locale', 'zh-CN');
  const sessions = [
    { id: 's2', title: '周二例会', status: 'recorded', source: 'fileImport', scene: 'meeting', audioPath: '/m/s2.wav' },
    { id: 's1', title: '周一例会', status: 'recorded', source: 'fileImport', scene: 'meeting', audioPath: '/m/s1.wav' },
  ];
  scripted_host({
    token: 'tok',
    handlers: {
      auth_session: () => ({ name: 'zoe' }),
      ai_minutes_list_audio_inputs: () => [],
      ai_minutes_list_sessions: () => sessions,
    },
  });
  const root = document.body.appendChild(document.createElement('div'));
  await act(() => render(<AppShell />, root));
  await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
  await wait_for(() => expect(root.querySelector('.app-shell')).not.toBe(null));
  await act(() => root.querySelector('.nav-item').click()); // the first page: AI minutes
  await wait_for(() => expect(root.querySelectorAll('.session-pick')).toHaveLength(2));

  await act(() => type_into(root.querySelector('.minutes-field input'), '标题草稿'));
  await act(() => root.querySelectorAll('.session-pick')[1].click());
  const status = root.querySelector('.minutes-status').textContent;
  expect(root.querySelector('.current-session strong').textContent).toBe('周一例会');

  await act(() => root.querySelector('.settings-button').click());
  await act(() => choose(root.querySelector('.app-settings-popover select'), 'en-US'));
  await frames();
  expect(root.querySelectorAll('.nav-item')[1].textContent).toBe('Home');
  expect(root.querySelector('.minutes-field input').value).toBe('标题草稿');
  expect(root.querySelector('.current-session strong').textContent).toBe('周一例会');
  expect(root.querySelector('.minutes-status').textContent).toBe(translate_text(status, 'en-US'));
  await act(() => render(null, root));
  root.remove();
});

test('Escape closes the settings popover when pressed the moment it is drawn, and the moment a change of language draws it again', async () => {
  localStorage.setItem('dezizovav.locale', 'zh-CN');
  scripted_host({ token: 'tok', handlers: { auth_session: () => ({ name: 'zoe' }), ai_minutes_list_audio_inputs: () => [], ai_minutes_list_sessions: () => [] } });
  const root = document.body.appendChild(document.createElement('div'));
  await act(() => render(<AppShell />, root));
  await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
  await vi.waitFor(() => expect(root.querySelector('.app-shell')).not.toBe(null));
  const popover = () => root.querySelector('.app-settings-popover');
  // Outside act(), as in the browser: the click draws the popover at once,
  // and the page's effects wait for the next frame.
  const drawn = async () => {
    for (let i = 0; i < 20 && !popover(); i += 1) await Promise.resolve();
    return popover();
  };
  const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

  root.querySelector('.settings-button').click();
  expect(await drawn()).not.toBe(null);
  escape();
  await vi.waitFor(() => expect(popover()).toBe(null));
  expect(root.querySelector('.popover-backdrop')).toBe(null);

  // A change of language builds the shell afresh, the popover with it.
  await act(() => root.querySelector('.settings-button').click());
  choose(popover().querySelector('select'), 'de-DE');
  await vi.waitFor(() => expect(document.documentElement.lang).toBe('de-DE'));
  expect(await drawn()).not.toBe(null);
  escape();
  await vi.waitFor(() => expect(popover()).toBe(null));
  await act(() => render(null, root));
  root.remove();
});

// A close held while the sign-in card shows (after a sign-out, or a restart
// of the web process during a recording) says why on the card, in its
// language, and names the back end's work.
test('a close held on the sign-in card shows its notice there, in the card\'s language', async () => {
  localStorage.setItem('dezizovav.locale', 'de-DE');
  scripted_host();
  const root = document.body.appendChild(document.createElement('div'));
  await act(() => render(<AppShell />, root));
  await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
  await wait_for(() => expect(root.querySelector('form.auth-card')).not.toBe(null));
  expect(root.querySelector('.close-notice')).toBe(null);

  await act(async () => window.__dzBridge.event('window-close-deferred', { work: ['recording'] }));
  const notice = await wait_for(() => {
    const found = root.querySelector('.auth-shell > .close-notice');
    expect(found).not.toBe(null);
    return found;
  });
  expect(notice.querySelector('p').textContent).toBe(
    'Das Fenster wurde minimiert: Die folgenden Vorgänge laufen noch. Sobald sie beendet sind, können Sie DeziZovav schließen.');
  expect([...notice.querySelectorAll('li')].map((li) => li.textContent)).toEqual([translate_text('录音', 'de-DE')]);
  expect(notice.textContent).not.toMatch(/[\u4e00-\u9fff]/);
  expect(root.querySelector('form.auth-card')).not.toBe(null);
  await act(() => notice.querySelector('button').click());
  expect(root.querySelector('.close-notice')).toBe(null);
  await act(() => render(null, root));
  root.remove();
});

// The close came while the page was still loading: the host kept it, and the
// page shows it once it is up, then tells the host that its notice went.
test('a close held before the page had loaded shows its notice once the page is up', async () => {
  localStorage.setItem('dezizovav.locale', 'zh-CN');
  const posted = scripted_host({ held: ['write'] });
  const root = document.body.appendChild(document.createElement('div'));
  await act(() => render(<AppShell />, root));
  await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
  const notice = await wait_for(() => {
    const found = root.querySelector('.auth-shell > .close-notice');
    expect(found).not.toBe(null);
    return found;
  });
  expect([...notice.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['固件写入']);
  expect(posted.filter((m) => m.kind === 'held').map((m) => m.op)).toEqual(['read']);
  await act(() => notice.querySelector('button').click());
  await wait_for(() => expect(posted.filter((m) => m.kind === 'held').map((m) => m.op)).toEqual(['read', 'dismiss']));
  await act(() => render(null, root));
  root.remove();
});
