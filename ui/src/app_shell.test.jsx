import { afterEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { install_bridge } from './bridge/bridge.js';
import { AppShell } from './app_shell.jsx';

afterEach(() => {
  delete window.webkit;
  localStorage.clear();
});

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
  // Signed in from the start: the version is asked for and the first scan is visible.
  expect(posted.map((m) => m.cmd)).toEqual(expect.arrayContaining(['get_app_version', 'scan_devices', 'check_app_update']));
  expect(posted.filter((m) => m.cmd === 'append_app_log')).toEqual([]);

  await act(async () => bridge.reply(posted[0].id, true, '/home/u/logs', posted[0].load));
  await vi.waitFor(() => expect(posted.some((m) => m.cmd === 'append_app_log')).toBe(true));
  const start = posted.find((m) => m.cmd === 'append_app_log');
  expect(start.args.line).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}DeziZovav 启动$/);
  expect(root.querySelector('main.app-shell')).not.toBe(null);
  expect(root.querySelector('.toolbar h1').textContent).toBe('首页');
  render(null, root);
});
