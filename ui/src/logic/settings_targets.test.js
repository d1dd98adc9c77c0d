import { describe, expect, it } from 'vitest';
import {
  build_settings_targets,
  control_disabled,
  control_patch,
  control_value,
  current_settings_key,
  default_settings_key,
  ordered_targets,
  RX_CONTROLS,
  tx_wide_targets,
  tx_wide_values,
} from './settings_targets.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', serial: 'RX01', physicalId: 'PR', protocolOk: true };
const tx_a = { id: 'txa', path: 'txa-path', source: 'TX USB', serial: 'TA01', physicalId: 'PA', protocolOk: true };
const tx_b = { id: 'txb', path: 'txb-path', source: 'TX USB', serial: 'TB02', physicalId: 'PB', protocolOk: true };
const box = { id: 'box', path: 'box-path', source: 'BOX USB', physicalId: 'PX', protocolOk: true };

describe('settings targets', () => {
  it('an RX with TX1 online and TX2 known only as paired', () => {
    const model = {
      physical: [rx],
      tree_cache: {
        rx: [
          { target: 1, present: true, online: true, battery: 90 },
          { target: 2, present: true, online: true, battery: 55 },
        ],
      },
      pair_cache: { rx: [{ target: 3, slot: 2, paired: true, online: false }] },
      status_cache: {},
    };
    const targets = build_settings_targets(model);
    expect(targets.map((t) => [t.label, t.title, t.detail, t.online])).toEqual([
      ['RX', 'RX 接收器', '90% / 接收器', true],
      ['TX1', 'TX1 设置', '55% / 在线', true],
      ['TX2', 'TX2 设置', '等待电量 / 已发现', false],
    ]);
    expect(targets.every((t) => t.device === rx)).toBe(true);
    expect(tx_wide_targets(model, targets)).toEqual([2]);
    // The status read's battery wins over the tree's.
    expect(build_settings_targets({ ...model, status_cache: { rx: { battery: 12 } } })[0].detail).toBe('12% / 接收器');
  });

  it('a transmitter alone on USB, two of them, and a box alone', () => {
    const one = build_settings_targets({ physical: [tx_a] });
    expect(one).toEqual([
      expect.objectContaining({ key: 'txa|settings:2', label: 'TX', title: 'TX 设置', target: 2, rank: 100 }),
    ]);
    expect(one[0].detail).toBe('Varnel Corvo Prime TX / USB 直连');
    expect(tx_wide_targets({ physical: [tx_a] }, one)).toEqual([]);
    const two = build_settings_targets({ physical: [tx_a, tx_b] });
    expect(two.map((t) => t.title)).toEqual(['TX TA01 #PA 设置', 'TX TB02 #PB 设置']);
    expect(build_settings_targets({ physical: [box] })).toEqual([]);
  });

  it('default, chosen and current keys', () => {
    const trees = {
      rx: [
        { target: 1, present: true, online: true },
        { target: 3, present: true, online: true },
        { target: 5, present: true, online: true },
      ],
    };
    const model = { physical: [rx, tx_a, tx_b], tree_cache: trees, pair_cache: {} };
    // The second USB transmitter preselects the RX's second online TX target.
    expect(default_settings_key(model, tx_b)).toBe('rx|settings:5');
    expect(default_settings_key(model, rx)).toBe('rx|settings:1');
    // Without an online list, the pair table, else slot 2 + i.
    const paired = { ...model, tree_cache: {}, pair_cache: { rx: [{ target: 4, paired: true, online: true }] } };
    expect(default_settings_key(paired, tx_a)).toBe('rx|settings:4');
    expect(default_settings_key(paired, tx_b)).toBe('rx|settings:3');
    expect(default_settings_key({ physical: [tx_a] }, tx_a)).toBe('txa|settings:2');
    expect(default_settings_key({ physical: [box] }, box)).toBe('');

    const targets = [{ key: 'a', rank: 3 }, { key: 'b', rank: 1 }, { key: 'c', rank: 2 }];
    expect(current_settings_key(targets, 'c', 'a')).toBe('c');
    expect(current_settings_key(targets, 'gone', 'a')).toBe('a');
    expect(current_settings_key(targets, 'gone', 'gone')).toBe('a');
    expect(current_settings_key([], 'a', 'a')).toBe('');
    expect(ordered_targets(targets, 'a').map((t) => t.key)).toEqual(['a', 'b', 'c']);
    expect(ordered_targets(targets, 'c').map((t) => t.key)).toEqual(['c', 'b', 'a']);
  });
});

describe('controls', () => {
  const gain = RX_CONTROLS.find((c) => c.key === 'rxMonitorGain');
  const channel = RX_CONTROLS.find((c) => c.key === 'rxChannelMode');
  it('are disabled while busy or when the key is not supported', () => {
    const settings = { supported: ['lowCut'], unsupported: ['vibration'], lowCut: true };
    expect(control_disabled({ settings, key: 'lowCut' })).toBe(false);
    expect(control_disabled({ settings, key: 'vibration' })).toBe(true);
    expect(control_disabled({ settings: null, key: 'lowCut' })).toBe(true);
    expect(control_disabled({ settings, key: 'lowCut', settings_busy: true })).toBe(true);
    expect(control_disabled({ settings, key: 'lowCut', pairing_busy: true })).toBe(true);
    expect(control_disabled({ settings, key: 'lowCut', tx_wide: true, has_tx_wide: false })).toBe(true);
  });

  it('show the cached value or a default, and the monitor gain writes a pair', () => {
    expect(control_value({ rxMonitorGain: [-3, -3] }, gain)).toBe(-3);
    expect(control_value(null, gain)).toBe(0);
    expect(control_value(null, channel)).toBe(0);
    expect(control_value({ lowCut: true }, { key: 'lowCut', control: 'toggle' })).toBe(true);
    expect(control_value({}, { key: 'lowCut', control: 'toggle' })).toBe(false);
    expect(control_patch('rxMonitorGain', -3)).toEqual({ rxMonitorGain: [-3, -3] });
    expect(control_patch('lowCut', false)).toEqual({ lowCut: false });
  });

  it('take TX-wide values from the first transmitter in order', () => {
    const ordered = [{ key: 'r', kind: 'rx' }, { key: 't1', kind: 'tx' }, { key: 't2', kind: 'tx' }];
    expect(tx_wide_values(ordered, { t1: { muted: true }, t2: { muted: false } })).toEqual({ muted: true });
    expect(tx_wide_values([ordered[0]], {})).toBe(null);
  });
});
