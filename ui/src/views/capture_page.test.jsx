import { afterEach, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { CapturePage } from './capture_page.jsx';
import { derive, initial_page_state } from '../flows/page_state.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'R', serial: 'RX01', protocolOk: true, usagePage: 0xff00 };

let root;
afterEach(() => {
  if (root) render(null, root);
  root = null;
});

function mount(change) {
  const state = { ...initial_page_state(), advanced: true, page: 'uiCapture', ...change };
  const clicks = [];
  const actions = new Proxy({}, { get: (_, name) => (...args) => clicks.push([name, ...args]) });
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<CapturePage state={state} derived={derive(state)} actions={actions} asset_url={(p) => `asset:${p}`} />, root));
  const button = (text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  return { el: root, clicks, button };
}

test.each([
  ['no receiver', { interfaces: [] }, '未连接 RX', '.empty-state'],
  ['information not read yet', { interfaces: [rx] }, '等待固件能力', '.callout.warning'],
  ['firmware without bit 512', { interfaces: [rx], info_cache: { 'rx|target:1': { capabilities: 128 } } }, '当前固件未开启', '.callout.warning'],
])('%s: "%s", and the capture button is off', (_, change, text, shown) => {
  const { el, button } = mount(change);
  expect(el.querySelector('.ui-capture-capability').textContent).toBe(text);
  expect(el.querySelector(shown)).not.toBe(null);
  expect(el.querySelector('.ui-capture-columns')).toBe(null);
  expect(button('截取当前屏').disabled).toBe(true);
});

test('a capable receiver: the last capture through the asset URL, its rows, and the pad', () => {
  const capture = { path: '/c/home_1_002.png', width: 294, height: 126, crc32: 0xbeef, elapsedMs: 812, chunkCount: 1482 };
  const { el, clicks, button } = mount({
    interfaces: [rx], info_cache: { 'rx|target:1': { capabilities: 640 } }, last_capture: capture, capture_dir: '/c',
  });
  expect(el.querySelector('.ui-capture-capability').textContent).toBe('HID 截图可用');
  const img = el.querySelector('.ui-capture-frame img');
  expect([img.getAttribute('src'), img.getAttribute('alt')]).toEqual(['asset:/c/home_1_002.png', 'RX UI capture']);
  const rows = [...el.querySelectorAll('.info-row')].map((r) => r.textContent);
  expect(rows).toEqual([
    '保存目录/c', '最近文件/c/home_1_002.png', '尺寸294x126', '数据校验CRC32 0x0000beef', '耗时812 ms / 1482 chunks',
  ]);
  expect([...el.querySelectorAll('.ui-capture-pad button')].map((b) => b.title)).toEqual(['Up', 'Left', 'Back', 'Right', 'Down']);
  act(() => el.querySelector('.ui-capture-pad button[title="Right"]').click());
  act(() => button('点击').click());
  expect(clicks).toEqual([['input', { kind: 'gesture', gesture: 'right' }], ['tap']]);
});

test('without a capture the rows wait, and a running batch locks the tools and the manifest', () => {
  const { el, button } = mount({ interfaces: [rx], info_cache: { 'rx|target:1': { capabilities: 512 } }, batch_running: true });
  const rows = [...el.querySelectorAll('.info-row strong')].map((r) => r.textContent);
  expect(rows).toEqual(['%LOCALAPPDATA%\\DeziZovav\\captures', '等待截图', '294x126', '等待截图', '等待截图']);
  expect(el.querySelector('.ui-capture-frame').textContent).toBe('等待截图');
  for (const text of ['截图', '截取当前屏', '点击', '运行', '重置清单', '刷新能力', '打开目录']) expect(button(text).disabled, text).toBe(true);
  expect(el.querySelector('.ui-capture-manifest').readOnly).toBe(true);
});
