import { describe, expect, it } from 'vitest';
import {
  already_latest,
  compare_firmware_version,
  firmware_dot,
  firmware_verdict_label,
  force_needed,
  online_button,
  select_all_online_tx,
  toggle_target,
} from './firmware_version.js';

describe('compare_firmware_version', () => {
  it.each([
    [{ versionCode: '0x010203' }, { versionCode: 66051 }, 'same'],
    [{ versionCode: '0X010204' }, { versionCode: 66051 }, 'upgrade'],
    [{ versionCode: '66050' }, { versionCode: 66051 }, 'downgrade'],
    [{ versionCode: '0x010203', versionName: 'V1.2.4' }, { versionName: '1.2.3' }, 'upgrade'],
    [{ versionName: 'V1.2' }, { versionName: '1.2.0' }, 'same'],
    [{ versionName: '1.10' }, { versionName: '1.9' }, 'upgrade'],
    [{ versionName: 'beta' }, { versionName: '1.9' }, 'unknown'],
    [null, { versionName: '1.9' }, 'unknown'],
  ])('%j against %j is %s', (summary, info, verdict) => {
    expect(compare_firmware_version(summary, info)).toBe(verdict);
  });

  it('labels the verdict, with and without a payload', () => {
    expect(firmware_verdict_label('upgrade')).toBe('可升级');
    expect(firmware_verdict_label('downgrade')).toBe('固件版本较低');
    expect(firmware_verdict_label('whatever')).toBe('版本无法确认');
    expect(firmware_verdict_label('upgrade', false)).toBe('缺少 USB 升级数据，请选择 ota_upd.bin');
    expect(force_needed({ payloadEmbedded: true }, 'upgrade')).toBe(false);
    expect(force_needed({ payloadEmbedded: true }, 'same')).toBe(true);
    expect(force_needed({ payloadEmbedded: false }, 'upgrade')).toBe(true);
    expect(force_needed(null, 'same')).toBe(false);
  });
});

describe('targets', () => {
  const rx = { id: 'rx', source: 'RX USB' };
  it('the last TX stays chosen; the own target clears the list', () => {
    expect(toggle_target(rx, 2, [2], 2)).toEqual({ chosen_target: 2, chosen_tx: [2] });
    expect(toggle_target(rx, 2, [2], 4)).toEqual({ chosen_target: 2, chosen_tx: [2, 4] });
    expect(toggle_target(rx, 2, [2, 4], 2)).toEqual({ chosen_target: 4, chosen_tx: [4] });
    expect(toggle_target(rx, 2, [2, 4], 1)).toEqual({ chosen_target: 1, chosen_tx: [] });
    expect(toggle_target(rx, 1, [], 1)).toBe(null);
    const options = [{ target: 1 }, { target: 2 }, { target: 4 }];
    expect(select_all_online_tx(rx, options, [2])).toEqual({ chosen_target: 2, chosen_tx: [2, 4] });
    expect(select_all_online_tx(rx, options, [2, 4])).toEqual({ chosen_target: 1, chosen_tx: [] });
    expect(select_all_online_tx(rx, [{ target: 1 }], [])).toBe(null);
  });
});

describe('online button and latest', () => {
  it.each([
    [{ device: {}, busy: false, update: null, latest: false }, { label: '检查并升级', emphasised: true, enabled: true }],
    [{ device: {}, busy: false, update: { updateAvailable: true, package: {} }, latest: false }, { label: '开始升级', emphasised: true, enabled: true }],
    [{ device: {}, busy: false, update: { updateAvailable: false }, latest: false }, { label: '开始升级', emphasised: true, enabled: false }],
    [{ device: {}, busy: false, update: { updateAvailable: true }, latest: true }, { label: '已是最新', emphasised: false, enabled: false }],
    [{ device: null, busy: false, update: null, latest: false }, { label: '检查并升级', emphasised: true, enabled: false }],
  ])('%j', (input, button) => {
    expect(online_button(input)).toEqual(button);
  });

  it('compares the latest with every selected target', () => {
    expect(already_latest({ latestVersion: 'V2.0.2' }, ['v2.0.2'])).toBe(true);
    expect(already_latest({ latestVersion: 'V2.0.2' }, ['V2.0.2', 'V2.0.1'])).toBe(false);
    expect(already_latest({ latestVersion: null }, ['V2.0.2'])).toBe(false);
  });
});

describe('the new firmware dot', () => {
  const rx = { id: 'rx', source: 'RX USB' };
  const trees = { rx: [{ target: 2, present: true, online: true }] };
  it('holds for a newer offer of a present target, or a missing version', () => {
    const newer = { 'rx|target:2': { updateAvailable: true, latestVersion: 'V2.1.0' } };
    expect(firmware_dot(newer, [rx], trees, { 'rx|target:2': { versionName: 'V2.0.2' } })).toBe(true);
    expect(firmware_dot(newer, [rx], trees, { 'rx|target:2': { versionName: 'V2.1.0' } })).toBe(false);
    expect(firmware_dot(newer, [rx], {}, { 'rx|target:2': { versionName: 'V2.0.2' } })).toBe(false); // TX offline
    expect(firmware_dot({ 'rx|target:1': { updateAvailable: true, latestVersion: 'V2' } }, [rx], trees, {})).toBe(true);
    expect(firmware_dot({ 'gone|target:1': { updateAvailable: true } }, [rx], trees, {})).toBe(false);
  });
});
