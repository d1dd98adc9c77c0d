import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { find_rx_gateway, is_rx_gateway, match_reconnected_device } from '../logic/reconnect.js';
import {
  confirm_relay_target,
  confirm_relay_targets,
  wait_direct_reconnect,
  wait_relay_channels_stable,
} from './reconnect.js';
import { scripted_ports } from '../../test_support/test_ports.js';
import { BOX, RX, USB_TX, upgrade_backend } from '../../test_support/test_upgrade_backend.js';

const ID = 'upgrade-1-aaaaaa';

describe('matching a device after a restart', () => {
  const rx_new_serial = { ...RX, id: 'rx2', serial: 'RX9999', physicalId: 'RXQ' };
  const rx_other = { ...RX, id: 'rx3', serial: 'RX7777', pid: 0x0009, physicalId: 'RXR' };
  const tx_same_serial = { ...USB_TX, serial: RX.serial };

  it.each([
    ['the same serial wins over the same ids', [rx_new_serial, RX], {}, RX],
    ['same vid, pid and source without the serial', [USB_TX, rx_new_serial], {}, rx_new_serial],
    ['the first of the kind as the last resort', [BOX, rx_other], { requireSameKind: true }, rx_other],
    ['nothing of the kind', [BOX, USB_TX], { requireSameKind: true }, null],
    ['a device of another kind with the serial when kinds may differ', [BOX, tx_same_serial], {}, tx_same_serial],
    ['the page selection rule (first RX) among all', [BOX, rx_other], {}, rx_other],
    ['an empty list', [], {}, null],
  ])('match: %s', (_, list, options, expected) => {
    expect(match_reconnected_device(list, RX, options)).toBe(expected);
  });

  it('finds the gateway among receivers only and tests it against the reference', () => {
    expect(find_rx_gateway([tx_same_serial, rx_other, rx_new_serial], RX)).toBe(rx_new_serial);
    expect(find_rx_gateway([rx_other], RX)).toBe(rx_other);
    expect(find_rx_gateway([USB_TX, BOX], RX)).toBeNull();
    expect(is_rx_gateway(rx_new_serial, RX)).toBe(true); // another serial, same ids
    expect(is_rx_gateway(rx_other, RX)).toBe(false);
    expect(is_rx_gateway(tx_same_serial, RX)).toBe(false);
    expect(is_rx_gateway({ ...rx_other, serial: RX.serial }, RX)).toBe(true);
  });
});

function setup(back_options, state = {}) {
  const back = upgrade_backend(back_options);
  const ports = scripted_ports(back.handlers, {
    interfaces: [back_options.hub ?? RX],
    selected_id: (back_options.hub ?? RX).id,
    upgrade_request_id: ID,
    ...state,
  });
  return { ports, back };
}

async function settle(promise, ms = 1_000_000) {
  await vi.advanceTimersByTimeAsync(ms);
  return promise;
}

describe('waits after a write', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('ends a single relay confirmation at once when the receiver reports phase 5', async () => {
    const { ports } = setup({ tx: [2], state_phase: 5, never_online: [2] });
    const start = Date.now();
    const r = await settle(confirm_relay_target(ports, RX, 2, '1.2.0', ID, start));
    expect(r).toMatchObject({ device: RX, info: null, timedOut: true, targetOnline: false });
    expect(ports.calls.filter((c) => c.name === 'get_upgrade_state')).toHaveLength(1);
  });

  it('reads the version once phase 4 marks the target online, while the tree still shows it offline', async () => {
    const { ports, back } = setup({ tx: [2], state_phase: 4, versions: { 2: '1.2.0' } });
    const tree = back.handlers.get_device_tree;
    back.handlers.get_device_tree = (args) => tree(args).map((n) => (n.target === 2 ? { ...n, online: false } : n));
    const r = await settle(confirm_relay_target(ports, RX, 2, '1.2.0', ID, Date.now()));
    expect(r).toMatchObject({ device: RX, timedOut: false, targetOnline: true, info: { versionName: '1.2.0' } });
    expect(ports.lines.some((l) => l.startsWith('RX 转发 TX1：目标版本已确认'))).toBe(true);
  });

  it('accepts a receiver back with another serial and passes over a transmitter on USB', async () => {
    const rx_new_serial = { ...RX, serial: 'RX9999' };
    const { ports, back } = setup({ tx: [2], versions: { 2: '1.2.0' } });
    let scans = 0;
    back.handlers.scan_devices = () => (++scans <= 1 ? [USB_TX] : [rx_new_serial]);
    const r = await settle(confirm_relay_target(ports, RX, 2, '1.2.0', ID, Date.now()));
    expect(r.timedOut).toBe(false);
    expect(r.device).toEqual(rx_new_serial);
    expect(ports.lines).toContain('RX 转发 TX1：忽略非 RX 网关设备 TX 0001 #TXP，继续等待 RX。');
    expect(ports.store.get().selected_id).toBe(RX.id);
  });

  it('lists TX1 as confirmed and TX2 as failed when the fail map marks TX2, without a time-out', async () => {
    const { ports, back } = setup({ tx: [2, 3], versions: { 2: '1.2.0' } });
    const state = back.handlers.get_upgrade_state;
    back.handlers.get_upgrade_state = (args) => ({ ...state(args), failMap: 0b10 });
    const r = await settle(confirm_relay_targets(ports, RX, [2, 3], '1.2.0', ID, Date.now()));
    expect(r).toMatchObject({ device: RX, successTargets: [2], failedTargets: [3], timedOut: false });
    expect(ports.store.get().multi_target_states).toMatchObject({
      2: { status: 'success', message: '升级完成', currentVersion: '1.2.0' },
      3: { status: 'failed', message: '准备单独补救' },
    });
  });

  it('times out a parallel confirmation whose gateway never returns', async () => {
    const { ports, back } = setup({ tx: [2, 3] });
    back.handlers.scan_devices = () => [];
    const start = Date.now();
    const r = await settle(confirm_relay_targets(ports, RX, [2, 3], '1.2.0', ID, start));
    expect(r).toMatchObject({ device: null, successTargets: [], failedTargets: [2, 3], timedOut: true });
    expect(Date.now() - start).toBeGreaterThanOrEqual(300000);
    expect(ports.store.get().multi_target_states[3]).toMatchObject({ status: 'failed', message: 'RX 网关未恢复' });
  });

  it.each([
    ['never', Infinity, { timedOut: true, info: null }],
    ['after a minute', 60000, { timedOut: false, info: { source: 'rq52', versionName: '1.2.0' } }],
  ])('never accepts a receiver on its compatibility image; it turns rq52 %s', async (_, rq52_after, expected) => {
    const { ports, back } = setup({ versions: { 1: '1.2.0' } });
    const start = Date.now();
    const info = back.handlers.get_device_info;
    back.handlers.get_device_info = (args) => ({ ...info(args), source: Date.now() - start >= rq52_after ? 'rq52' : 'legacy' });
    const r = await settle(wait_direct_reconnect(ports, RX, 1, '1.2.0'));
    expect(r).toMatchObject({ device: RX, ...expected });
    const legacy_lines = ports.lines.filter((l) => l.startsWith('RX 升级确认：暂时读到兼容版本 1.2.0'));
    expect(legacy_lines).toHaveLength(1);
  });

  it('returns the receiver after the channel limit when the transmitters never come online', async () => {
    const { ports } = setup({ tx: [2, 3], never_online: [2, 3] });
    const start = Date.now();
    const found = await settle(wait_relay_channels_stable(ports, RX, [2, 3], ID, '并行升级启动前', 16000));
    expect(found).toEqual(RX);
    expect(Date.now() - start).toBeGreaterThanOrEqual(16000);
    expect(ports.lines).toEqual([
      '并行升级启动前：等待 RX 与 TX1, TX2 控制通道稳定。',
      '并行升级启动前：设备树在线 none，期望 TX1, TX2。',
      '并行升级启动前：等待通道稳定超时，将继续尝试升级，targets=TX1, TX2。',
    ]);
  });

  it('needs two passes with every target online and read before it calls the channels stable', async () => {
    // Tree reads take a while, so the one the page's scan starts is still running when the wait reads the tree.
    const { ports } = setup({ tx: [2, 3], tree_ms: 300 });
    const found = await settle(wait_relay_channels_stable(ports, RX, [2, 3], ID, '并行升级启动前', 16000), 20000);
    expect(found).toEqual(RX);
    expect(ports.store.get().multi_target_states[2]).toMatchObject({ status: 'pending', message: '通道确认 2/2' });
    expect(ports.lines).toContain('并行升级启动前：RX/TX 通道已稳定，targets=TX1, TX2。');
  });
});
