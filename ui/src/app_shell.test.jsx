import { afterAll, afterEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { install_bridge } from './bridge/bridge.js';
import { AppShell } from './app_shell.jsx';

afterEach(() => {
  delete window.webkit;
  localStorage.clear();
});

// Preact runs a render's effects after the next paint, with a 100 ms timer as
// the fallback; the timers of the last renders must fire while the page's
// globals still exist, not after the test environment is gone.
afterAll(() => new Promise((resolve) => setTimeout(resolve, 150)));

test('on start the root stores the locale and writes the start line once the log folder is known', async () => {
  const posted = [];
  window.webkit = { messageHandlers: { dz: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
  localStorage.setItem('dezizovav.locale', 'fr');
  const bridge = install_bridge(window);
  const root = document.createElement('div');

  await act(() => render(<AppShell />, root));
  expect(localStorage.getItem('dezizovav.locale')).toBe('fr-FR');
  expect(document.documentElement.lang).toBe('fr-FR');
  expect(posted[0].cmd).toBe('get_log_dir');
  // The splash shows first; beside it the configured origins and the stored token are read.
  expect(root.querySelector('.splash-shell')).not.toBe(null);
  expect(posted.some((m) => m.kind === 'config')).toBe(true);
  expect(posted.filter((m) => m.cmd === 'append_app_log')).toEqual([]);

  await act(async () => bridge.reply(posted[0].id, true, '/home/u/logs', posted[0].load));
  await vi.waitFor(() => expect(posted.some((m) => m.cmd === 'append_app_log')).toBe(true));
  const start = posted.find((m) => m.cmd === 'append_app_log');
  expect(start.args.line).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}DeziZovav 启动$/);
  // No stored token: a key press dismisses the splash and the sign-in card shows, without auth_session.
  const config = posted.find((m) => m.kind === 'config');
  await act(async () => bridge.reply(config.id, true, { global: 'https://api-global.invalid', china: 'https://api-china.invalid' }, config.load));
  const token = await vi.waitFor(() => {
    const t = posted.find((m) => m.kind === 'credential' && m.op === 'get');
    expect(t).toBeDefined();
    return t;
  });
  await act(async () => bridge.reply(token.id, true, null, token.load));
  await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
  await vi.waitFor(() => expect(root.querySelector('form.auth-card')).not.toBe(null));
  expect(posted.some((m) => m.cmd === 'auth_session')).toBe(false);
  expect(root.querySelector('.auth-card h2').textContent).toBe('Se connecter à Varnel ID');
  await act(() => render(null, root));
});
