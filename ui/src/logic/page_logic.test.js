import { describe, expect, it } from 'vitest';
import { build_diagnostics_payload } from './diagnostics.js';
import { pair_entry_of_slot, rf_pair_error_text, slot_ready, usb_tx_hint } from './rf_pairing.js';
import { app_version_text, avatar_letter, avatar_name, avatar_url } from './shell_texts.js';
import { derive_upgrade_targets, version_label_words } from './upgrade_targets.js';
import { capture_duration_text } from './capture_page.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'P' };
const tx = { id: 'tx', path: 'tx-path', source: 'TX USB', physicalId: 'T' };
const tree = [
  { target: 1, present: true, online: true },
  { target: 2, present: true, online: true },
  { target: 3, present: true, online: false },
  { target: 4, present: true, online: true },
];

describe('upgrade targets', () => {
  it('offer the own target and the online transmitters of a receiver', () => {
    const d = derive_upgrade_targets({ device: rx, tree, chosen_target: null, chosen_tx: [], info_cache: {} });
    expect(d.upgradeTargetOptions.map((o) => [o.target, o.name])).toEqual([
      [1, 'RX'],
      [2, 'TX1'],
      [4, 'TX3'],
    ]);
    expect([d.selectedTarget, d.selectedTargets, d.activeTarget, d.activeUpgradeKind]).toEqual([1, [1], 1, 'rx']);
    expect(d.activeInfoKey).toBe('rx|target:1');
    expect(d.versionLabel).toBe(null);
  });

  it('chosen transmitters, their label and the version label', () => {
    const info_cache = { 'rx|target:2': { versionName: 'V2.0.2' } };
    const two = derive_upgrade_targets({ device: rx, tree, chosen_target: 2, chosen_tx: [2, 4, 3], info_cache });
    expect(two.selectedTargets).toEqual([2, 4]); // TX2 is not an option: offline
    expect(two.selectedTargetLabel).toBe('TX1, TX3');
    // A count of targets is no version: it is kept apart, and shown in the page's words under a label of its own.
    expect(two.versionLabel).toEqual({ targets: 2 });
    expect(version_label_words(two.versionLabel)).toBe('2 个 TX 目标');
    expect(two.deviceInfo).toEqual({ versionName: 'V2.0.2' });
    const waiting = derive_upgrade_targets({ device: rx, tree, chosen_target: 4, chosen_tx: [], info_cache });
    expect([waiting.activeTarget, waiting.versionLabel, waiting.selectedTargetLabel]).toEqual([4, { waiting: true }, 'TX3']);
    expect(version_label_words(waiting.versionLabel)).toBe('等待 TX 上报');
    const gone = derive_upgrade_targets({ device: rx, tree, chosen_target: 5, chosen_tx: [], info_cache: { rx: { versionName: 'R1' } } });
    expect([gone.selectedTarget, gone.versionLabel]).toEqual([1, { version: 'R1' }]);
    expect(version_label_words(gone.versionLabel)).toBe(null);
  });

  it('a transmitter on USB has only its own target', () => {
    const d = derive_upgrade_targets({ device: tx, tree, chosen_target: null, chosen_tx: [3], info_cache: {} });
    expect(d.upgradeTargetOptions.map((o) => o.target)).toEqual([2]);
    expect(d.selectedTargets).toEqual([2]);
    expect(d.activeUpgradeKind).toBe('tx');
  });
});

describe('diagnostics payload', () => {
  it('holds the 21 keys in order, with no device connected', () => {
    const upgrade = derive_upgrade_targets({ device: null, tree: null, chosen_target: null, chosen_tx: [], info_cache: {} });
    const payload = build_diagnostics_payload({ logs: ['a'], devices: [], selected: null, upgrade, tree_cache: {} });
    expect(Object.keys(payload)).toEqual([
      'logs', 'devices', 'selectedTarget', 'selectedTargets', 'selectedTargetName', 'selectedTargetLabel', 'nodes',
      'status', 'deviceInfo', 'firmwareUpdate', 'firmwareSummary', 'upgradeMode', 'activeUpgradeKind', 'activeInfoKey',
      'activeFirmwareUpdateKey', 'upgradeTargetOptions', 'multiTargetStates', 'nodesById', 'selectedSource',
      'deviceProgress',
    ]);
    expect(payload).toMatchObject({ devices: [], selectedTarget: 0, status: {}, activeInfoKey: '', activeFirmwareUpdateKey: '' });
    expect(payload.selectedTargetName).toBe(null);
  });

  it('with a selected receiver', () => {
    const upgrade = derive_upgrade_targets({ device: rx, tree, chosen_target: null, chosen_tx: [], info_cache: {} });
    const payload = build_diagnostics_payload({
      devices: [rx], selected: rx, upgrade, tree_cache: { rx: tree }, status_cache: { rx: { battery: 7 } },
    });
    expect(Object.keys(payload)).toHaveLength(21);
    expect(Object.keys(payload)[2]).toBe('selected');
    expect(payload).toMatchObject({ selectedTargetName: 'RX', nodes: tree, status: { battery: 7 }, selectedSource: 'RX USB' });
  });
});

describe('RF pairing rules', () => {
  it.each([
    ['hid worker error: device returned error 4', '当前固件不支持电脑端 RF 配对'],
    ['DeviceError(5)', '当前设备不支持该 RF 配对目标'],
    ['rf pair control busy, skipped duplicate request', '设备正忙，请稍后重试'],
    ['Error: rf_pair_control 超时', 'Error: rf_pair_control 超时'],
  ])('%s reads %s', (error, text) => {
    expect(rf_pair_error_text(error)).toBe(text);
  });

  it('a slot is ready with all three states; the entry of a slot by target or slot', () => {
    expect(slot_ready({ online: true, audioReady: true, dataReady: true })).toBe(true);
    expect(slot_ready({ online: true, audioReady: true, dataReady: false })).toBe(false);
    expect(slot_ready(null)).toBe(false);
    const pairs = [{ target: 9, slot: 3 }, { target: 4, slot: 9 }];
    expect(pair_entry_of_slot(pairs, 3)).toBe(pairs[0]);
    expect(pair_entry_of_slot(pairs, 2)).toBe(null);
    expect(usb_tx_hint(2, 0)).toBe('已检测到 2 台 USB TX，将全部同步进入配对');
    expect(usb_tx_hint(2, 3)).toBe('已检测到 2 台 USB TX，单槽配对需手动让目标 TX 进入配对');
  });
});

describe('shell texts', () => {
  it.each([
    [' ', 'N/A'],
    ['0.1.99', 'App V0.1.99'],
    ['v2.0', 'App v2.0'],
    [undefined, '读取中'],
  ])('version %j shows %s', (version, text) => {
    expect(app_version_text(version)).toBe(text);
  });

  it('avatar name, address and letter', () => {
    expect(avatar_name({ identifier: 'a@b.c' })).toBe('a@b.c');
    expect(avatar_name(null)).toBe('User');
    expect(avatar_url({ avatar: ' ', picture: '/img/me.png' }, 'https://api.example.invalid/v1/')).toBe(
      'https://api.example.invalid/img/me.png',
    );
    expect(avatar_url({ avatarUrl: 'javascript:alert(1)' }, 'https://api.example.invalid')).toBe(null);
    expect(avatar_url({ photo_url: 'data:image/png;base64,AA==' }, null)).toBe('data:image/png;base64,AA==');
    expect(avatar_letter('  zoe ')).toBe('Z');
    expect(avatar_letter('')).toBe('V');
  });
});

describe('the capture page\'s duration row', () => {
  it.each([
    ['zh-CN', 479, 1482, '479 ms / 1482 chunks'],
    ['en-US', 479, 1482, '479 ms / 1,482 chunks'],
    ['en-US', 12, 1, '12 ms / 1 chunk'],
    ['de-DE', 1479, 1482, '1.479 ms / 1.482 Blöcke'],
    ['fr-FR', 479, 1482, '479 ms / 1\u202f482 blocs'],
    ['es-ES', 479, 1, '479 ms / 1 bloque'],
  ])('%s: %s ms and %s chunks read "%s"', (locale, elapsedMs, chunkCount, text) => {
    expect(capture_duration_text({ elapsedMs, chunkCount }, locale)).toBe(text);
  });
});
