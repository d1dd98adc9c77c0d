import { afterEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { SettingsPage } from './settings_page.jsx';
import { derive } from '../flows/page_state.js';
import { apply_tx_wide_settings, read_target_settings, settings_view, write_target_settings } from '../flows/settings.js';
import { names, scripted_ports } from '../../test_support/test_ports.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'R', serial: 'RX01', protocolOk: true, usagePage: 0xff00 };
const RX_KEY = 'rx|settings:1';
const TX1_KEY = 'rx|settings:2';
const TX2_KEY = 'rx|settings:3';

// A receiver with TX1 and TX2 online, all three with their settings read.
function device_state(rx_settings, tx_settings) {
  return {
    page: 'settings',
    interfaces: [rx],
    selected_id: 'rx',
    tree_cache: {
      rx: [
        { target: 1, present: true, online: true },
        { target: 2, present: true, online: true },
        { target: 3, present: true, online: true },
      ],
    },
    pair_cache: { rx: [] },
    settings_cache: { [RX_KEY]: rx_settings, [TX1_KEY]: tx_settings, [TX2_KEY]: tx_settings },
  };
}

const RX_SETTINGS = { supported: ['rxMonitorGain', 'rxGainDb'], unsupported: [], rxMonitorGain: [0, 0], rxGainDb: 0 };
const TX_SETTINGS = { supported: ['noiseReduction', 'recording', 'muted'], unsupported: [], noiseReduction: 1 };

// The page drawn from the store with the real settings flows behind it.
function Harness({ ports }) {
  const [state, setState] = useState(ports.store.get());
  useEffect(() => ports.store.subscribe(setState), []);
  const actions = {
    read: (target, options) => read_target_settings(ports, target, options),
    choose: () => {},
    write: (target, patch) => write_target_settings(ports, target, patch),
    write_tx_wide: (patch) => apply_tx_wide_settings(ports, patch),
    refresh_pairs: () => {},
    pair_slot: () => {},
  };
  return <SettingsPage state={state} derived={derive(state)} view={settings_view(state)} actions={actions} pairing={{}} />;
}

let root;
afterEach(() => {
  if (root) render(null, root);
  root = null;
});

function mount(ports) {
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<Harness ports={ports} />, root));
  return root;
}

function range(el, label) {
  const row = [...el.querySelectorAll('.range-row')].find((r) => r.querySelector('span').textContent === label);
  return { input: row.querySelector('input'), shown: () => row.querySelector('b').textContent, row };
}

// Drags a range control to `value` and lets it go; resolves when every
// write and read-back it started has ended.
async function drag_and_release(ports, control, value) {
  await act(async () => {
    control.input.value = String(value);
    control.input.dispatchEvent(new Event('input', { bubbles: true }));
    control.input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  for (let i = 0; i < 50 && ports.store.get().settings_busy; i += 1) await act(() => new Promise((r) => setTimeout(r, 0)));
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

describe('range controls show the device value after every write', () => {
  test.each([
    [
      'a refused write of 监听增益',
      '监听增益',
      {
        set_device_settings: () => Promise.reject('device returned error 4'),
        get_device_settings: () => RX_SETTINGS,
      },
      '0 dB',
    ],
    [
      'a refused write of RX 增益',
      'RX 增益',
      {
        set_device_settings: () => Promise.reject('device returned error 4'),
        get_device_settings: () => RX_SETTINGS,
      },
      '0 dB',
    ],
    [
      'an accepted write whose read-back keeps the old RX 增益',
      'RX 增益',
      { set_device_settings: () => RX_SETTINGS },
      '0 dB',
    ],
    [
      'an accepted write that the device took',
      'RX 增益',
      { set_device_settings: (args) => ({ ...RX_SETTINGS, ...args.settingsPatch }) },
      '-3 dB',
    ],
  ])('%s', async (_, label, backend, expected) => {
    const ports = scripted_ports(backend, device_state(RX_SETTINGS, TX_SETTINGS));
    const el = mount(ports);
    const control = range(el, label);
    await drag_and_release(ports, control, -3);
    expect(names(ports.calls, 'set_device_settings')).toHaveLength(1);
    expect(control.shown()).toBe(expected);
    expect(control.input.value).toBe(expected.replace(' dB', ''));
  });

  test('降噪 after a TX-wide apply that failed for one transmitter, and after one that failed as a whole', async () => {
    const partial = scripted_ports(
      {
        apply_tx_global_settings: (args) => ({
          results: [
            { target: 2, ok: false, error: 'device returned error 4' },
            { target: 3, ok: true, error: '' },
          ],
        }),
        // TX2 took the value, TX1 refused it: the controls follow TX1, the first transmitter.
        get_device_settings: (args) => (args.target === 3 ? { ...TX_SETTINGS, noiseReduction: 3 } : TX_SETTINGS),
      },
      device_state(RX_SETTINGS, TX_SETTINGS),
    );
    let control = range(mount(partial), '降噪');
    await drag_and_release(partial, control, 3);
    expect(names(partial.calls, 'apply_tx_global_settings')[0].args).toEqual({
      path: 'rx-path',
      targets: [2, 3],
      settingsPatch: { noiseReduction: 3 },
    });
    expect(names(partial.calls, 'get_device_settings').map((c) => c.args.target)).toEqual([2, 3]);
    expect(partial.lines).toEqual(['TX 全局设置部分失败：TX1 device returned error 4']);
    expect(partial.store.get().settings_cache[TX2_KEY].noiseReduction).toBe(3);
    expect(control.shown()).toBe('1');
    render(null, root);

    const failed = scripted_ports(
      { apply_tx_global_settings: () => Promise.reject('apply_tx_global_settings 超时') },
      device_state(RX_SETTINGS, TX_SETTINGS),
    );
    control = range(mount(failed), '降噪');
    await drag_and_release(failed, control, 3);
    expect(failed.lines).toEqual(['TX 全局设置写入失败：apply_tx_global_settings 超时']);
    expect(names(failed.calls, 'get_device_settings')).toEqual([]);
    expect(control.shown()).toBe('1');
    expect(control.input.value).toBe('1');
  });
});
