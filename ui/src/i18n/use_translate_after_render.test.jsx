import { afterEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { useRef } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { use_translate_after_render } from './use_translate_after_render.js';

function Shell({ text, locale }) {
  const ref = useRef(null);
  use_translate_after_render(ref, locale);
  return (
    <main ref={ref}>
      <h1>{text}</h1>
      <p>高级模式</p>
    </main>
  );
}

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
  await vi.waitFor(() => expect(root.textContent).toBe('HomeAdvanced Mode'));

  await act(() => render(<Shell text="设置" locale="en-US" />, root));
  await frame();
  await vi.waitFor(() => expect(root.textContent).toBe('SettingsAdvanced Mode'));
});

test('nothing changes in zh-CN', async () => {
  await act(() => render(<Shell text="首页" locale="zh-CN" />, root));
  await frame();
  await frame();
  expect(root.textContent).toBe('首页高级模式');
});
