import { afterEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { use_translate_after_render } from './use_translate_after_render.js';
import { translate_text } from './translate.js';

// A part of the shell with state of its own: it redraws without the shell.
let open_dialog;
function Dialog() {
  const [open, set_open] = useState(false);
  open_dialog = () => set_open(true);
  return open ? <div role="dialog" aria-label="设置">高级模式</div> : null;
}

function Shell({ text, locale }) {
  const ref = useRef(null);
  use_translate_after_render(ref, locale);
  return (
    <main ref={ref}>
      <Dialog />
      <h1>{text}</h1>
      <p>高级模式</p>
      <em translate={false} title="设置">设置</em>
      <button type="button" title="重新扫描">设置</button>
    </main>
  );
}

const shown = () => [root.querySelector('h1').textContent, root.querySelector('p').textContent,
  root.querySelector('button').textContent, root.querySelector('button').title];
const in_locale = (locale) => ['首页', '高级模式', '设置', '重新扫描'].map((t) => translate_text(t, locale));

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const root = document.createElement('div');

// Preact runs effects after paint with a 35 ms fallback timer; let the last
// one fire before the test environment (and its cancelAnimationFrame) is torn
// down.
afterEach(async () => {
  render(null, root);
  await new Promise((resolve) => setTimeout(resolve, 100));
});

test('each render is translated on the next frame, redrawn texts included', async () => {
  await act(() => render(<Shell text="首页" locale="en-US" />, root));
  expect(root.querySelector('h1').textContent).toBe('首页');
  await frame();
  await vi.waitFor(() => expect(shown()).toEqual(['Home', 'Advanced Mode', 'Settings', 'Rescan']));

  await act(() => render(<Shell text="设置" locale="en-US" />, root));
  await frame();
  await vi.waitFor(() => expect(shown()).toEqual(['Settings', 'Advanced Mode', 'Settings', 'Rescan']));
});

test('a change of locale translates the drawn texts again from their Chinese texts, in place', async () => {
  await act(() => render(<Shell text="首页" locale="en-US" />, root));
  await vi.waitFor(() => expect(shown()).toEqual(in_locale('en-US')));
  const heading = root.querySelector('h1');

  const german = in_locale('de-DE');
  expect(german).not.toEqual(in_locale('en-US'));
  await act(() => render(<Shell text="首页" locale="de-DE" />, root));
  await vi.waitFor(() => expect(shown()).toEqual(german));
  expect(root.querySelector('h1')).toBe(heading);

  await act(() => render(<Shell text="首页" locale="zh-CN" />, root));
  await vi.waitFor(() => expect(shown()).toEqual(['首页', '高级模式', '设置', '重新扫描']));
});

test('a part that redraws on its own is translated on the frame after it is drawn', async () => {
  await act(() => render(<Shell text="首页" locale="en-US" />, root));
  await vi.waitFor(() => expect(shown()).toEqual(in_locale('en-US')));
  await act(() => open_dialog());
  const dialog = root.querySelector('[role="dialog"]');
  await vi.waitFor(() => expect([dialog.textContent, dialog.getAttribute('aria-label')]).toEqual(['Advanced Mode', 'Settings']));
});

test('nothing changes in zh-CN', async () => {
  await act(() => render(<Shell text="首页" locale="zh-CN" />, root));
  await frame();
  await frame();
  expect(shown()).toEqual(['首页', '高级模式', '设置', '重新扫描']);
});

test('a value drawn with translate={false} keeps its text and tooltip, also after a redraw', async () => {
  await act(() => render(<Shell text="首页" locale="en-US" />, root));
  await vi.waitFor(() => expect(shown()).toEqual(in_locale('en-US')));
  await act(() => render(<Shell text="设置" locale="en-US" />, root));
  await frame();
  const value = root.querySelector('em');
  expect([value.getAttribute('translate'), value.textContent, value.title]).toEqual(['no', '设置', '设置']);
});
