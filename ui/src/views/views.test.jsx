import { afterEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { RangeRow, UserAvatar } from './components.jsx';
import { InternalPage } from './advanced_pages.jsx';
import { HomePage } from './home_page.jsx';
import { translate_page } from '../i18n/translate.js';
import { accepted_update_source, apply_update_source } from '../flows/diagnostics.js';
import { scripted_ports } from '../../test_support/test_ports.js';
import { initial_page_state } from '../flows/page_state.js';

let root;
afterEach(() => {
  if (root) render(null, root);
  root = null;
  vi.useRealTimers();
});

function mount(node) {
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(node, root));
  return root;
}

test('the avatar falls back to the first letter when its image fails', () => {
  const el = mount(<UserAvatar user={{ name: 'zoe', avatarUrl: 'https://elsewhere.invalid/me.png' }} apiBase="" />);
  const img = el.querySelector('img');
  expect(img.getAttribute('src')).toBe('https://elsewhere.invalid/me.png');
  act(() => img.dispatchEvent(new Event('error')));
  expect(el.querySelector('img')).toBe(null);
  expect(el.querySelector('.user-avatar-letter').textContent).toBe('Z');
});

test('a range control writes on release only', () => {
  const writes = [];
  const el = mount(<RangeRow label="RX 增益" value={0} min={-12} max={12} suffix=" dB" onChange={(v) => writes.push(v)} />);
  const input = el.querySelector('input');
  act(() => {
    input.value = '-2';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  expect(el.querySelector('b').textContent).toBe('-2 dB');
  expect(writes).toEqual([]);
  act(() => input.dispatchEvent(new Event('change', { bubbles: true })));
  expect(writes).toEqual([-2]);
});

test('an update source applies 800 ms after the last keystroke, and only an https address', () => {
  vi.useFakeTimers();
  const ports = scripted_ports({});
  const applied = [];
  const actions = {
    set_app_source: (t) => applied.push(t) && apply_update_source(ports, 'app_manifest_url', t, 'https://d.invalid/a.json'),
    set_firmware_source: () => {},
    set_sn_text: () => {},
    write_sn: () => {},
  };
  const el = mount(<InternalPage state={initial_page_state()} derived={{ selected: null }} install_busy={false} actions={actions} />);
  const field = el.querySelector('.internal-field input');
  const type = (text) =>
    act(() => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
  type('https://upd');
  vi.advanceTimersByTime(500);
  type('https://updates.example.invalid/app.json');
  vi.advanceTimersByTime(799);
  expect(applied).toEqual([]);
  vi.advanceTimersByTime(1);
  expect(applied).toEqual(['https://updates.example.invalid/app.json']);
  expect(ports.store.get().app_manifest_url).toBe('https://updates.example.invalid/app.json');

  type('http://plain.example.invalid/app.json');
  act(() => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
  expect(ports.store.get().app_manifest_url).toBe('https://updates.example.invalid/app.json');
  expect(ports.lines).toEqual(['更新源必须是 https 地址']);
  expect(accepted_update_source('  ', 'https://d.invalid/a.json')).toBe('https://d.invalid/a.json');
});

// A user (or a loaded machine) can type before the page's first effects have
// run: what was typed is what Enter applies.
test('an update source typed before the field has settled is the one applied', async () => {
  const applied = [];
  const actions = { set_app_source: (t) => applied.push(t), set_firmware_source: () => {}, set_sn_text: () => {}, write_sn: () => {} };
  const state = { ...initial_page_state(), app_manifest_url: 'https://d.invalid/old.json' };
  root = document.createElement('div');
  document.body.appendChild(root);
  render(<InternalPage state={state} derived={{ selected: null }} install_busy={false} actions={actions} />, root);
  const field = root.querySelector('.internal-field input');
  field.value = 'https://updates.example.invalid/new.json';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await act(async () => { await new Promise((resolve) => setTimeout(resolve, 50)); });
  expect(field.value).toBe('https://updates.example.invalid/new.json');
  act(() => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
  expect(applied).toEqual(['https://updates.example.invalid/new.json']);
});

// The device count of the home page's list, as drawn and translated after drawing.
test.each([
  [1, 'en-US', '1 device'],
  [1, 'de-DE', '1 Gerät'],
  [2, 'en-US', '2 devices'],
  [11, 'en-US', '11 devices'],
  [21, 'fr-FR', '21 appareils'],
  [21, 'zh-CN', '21 个设备'],
])('%i device(s) in the home list head read in %s as "%s"', (count, locale, shown) => {
  const physical = Array.from({ length: count }, (_, i) => ({ id: `d${i}`, source: 'RX USB', serial: `S${i}` }));
  const el = mount(<HomePage physical={physical} selected={physical[0]} info_cache={{}} upgrade_busy={false} onSelect={() => {}} />);
  translate_page(el, locale);
  expect(el.querySelector('.home-device-panel .panel-head span').textContent).toBe(shown);
});
