import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_rf_pairing } from './rf_pairing.js';
import { names, scripted_ports } from '../../test_support/test_ports.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'R', serial: 'RX01', protocolOk: true, usagePage: 0xff00 };
const usb_tx = (n) => ({ id: `tx${n}`, path: `tx${n}-path`, source: 'TX USB', physicalId: `T${n}`, serial: `TX0${n}`, protocolOk: true, usagePage: 0xff00 });

// A receiver whose slot k pairs when a transmitter on USB is started after
// the receiver's start for k (or for all slots).
function receiver_backend({ interfaces, scans, refuse = {} }) {
  const paired = new Set();
  let pending = null;
  const scan_lists = scans ? [...scans] : null;
  return {
    paired,
    handlers: {
      scan_devices: () => (scan_lists && scan_lists.length > 1 ? scan_lists.shift() : scan_lists ? scan_lists[0] : interfaces),
      rf_pair_control: (args) => {
        if (refuse[args.action]) throw refuse[args.action];
        if (args.path === rx.path && args.action === 1) pending = args.slot;
        if (args.path === rx.path && args.action === 3) paired.clear();
        if (args.path !== rx.path && args.action === 1 && pending !== null) {
          const slot = pending === 0 ? [1, 2, 3, 4].find((k) => !paired.has(k)) : pending;
          paired.add(slot);
          pending = null;
        }
        return { target: args.target, action: args.action, slot: args.slot, clearFirst: args.clearFirst };
      },
      get_device_tree: () => [
        { target: 1, present: true, online: true },
        ...[1, 2, 3, 4].map((k) => ({ target: k + 1, present: paired.has(k), online: paired.has(k) })),
      ],
      get_pair_info: () =>
        [1, 2, 3, 4].map((k) => ({
          target: k + 1, slot: k, name: `TX${k}`, paired: paired.has(k), online: paired.has(k),
          audioReady: paired.has(k), dataReady: paired.has(k),
        })),
    },
  };
}

function setup(interfaces, options = {}) {
  const back = receiver_backend({ interfaces, ...options });
  const ports = scripted_ports(back.handlers, {
    interfaces,
    info_cache: { 'rx|target:1': { capabilities: 128 } },
    pair_slot: options.slot ?? 1,
  });
  const statuses = [];
  ports.store.subscribe((s) => {
    if (statuses[statuses.length - 1] !== s.pair_status) statuses.push(s.pair_status);
  });
  return { ports, back, statuses, pairing: create_rf_pairing(ports) };
}

const orders = (ports) =>
  names(ports.calls, 'rf_pair_control').map(({ args }) => `${args.path === rx.path ? 'rx' : args.path.replace('-path', '')} a${args.action} s${args.slot}${args.clearFirst ? ' c' : ''}`);

describe('RF pairing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('pairs all slots one after the other with three transmitters on USB', async () => {
    const txs = [1, 2, 3].map(usb_tx);
    const { ports, pairing, statuses } = setup([rx, ...txs], { slot: 0 });
    const run = pairing.run_rf_pairing();
    await vi.advanceTimersByTimeAsync(120000);
    await run;
    expect(statuses).toContain('全部 TX 配对成功');
    expect(statuses[statuses.length - 1]).toBe('等待操作'); // shown for 6 s
    expect(orders(ports)).toEqual([
      'rx a2 s0', 'rx a3 s0',
      'rx a1 s1', 'tx1 a1 s0 c',
      'rx a1 s2', 'tx2 a1 s0 c',
      'rx a1 s3', 'tx3 a1 s0 c',
      'rx a2 s0', // the stop after completion
    ]);
    expect(ports.store.get()).toMatchObject({ pair_state: 'idle', pairing_busy: false, pairing_active: false });
  });

  it('stops when only two of three transmitters are seen within 42 s', async () => {
    const txs = [1, 2, 3].map(usb_tx);
    const { ports, pairing } = setup([rx, ...txs], { slot: 0, scans: [[rx, txs[0], txs[1]]] });
    const run = pairing.run_rf_pairing();
    await vi.advanceTimersByTimeAsync(45000);
    await run;
    expect(ports.store.get()).toMatchObject({ pair_status: '只识别到 2/3 台 USB TX', pair_state: 'failed' });
    expect(orders(ports)).toEqual([]);
    expect(ports.lines).toContain('RF pair all aborted: expected_usb_tx=3, found=TX TX01 #T1,TX TX02 #T2');
  });

  it('pairs TX2 with one transmitter on USB, and only starts the receiver with two', async () => {
    const one = setup([rx, usb_tx(1)], { slot: 2 });
    const run = one.pairing.run_rf_pairing();
    await vi.advanceTimersByTimeAsync(20000);
    await run;
    expect(orders(one.ports)).toEqual(['rx a1 s2 c', 'tx1 a1 s0 c', 'rx a2 s0']);
    const [rx_start, tx_start] = names(one.ports.calls, 'rf_pair_control');
    expect(tx_start.at - rx_start.at).toBe(1500);
    expect(one.statuses).toContain('TX2 配对成功');
    expect(one.ports.lines).toContain('RF pair success: slot=2');

    const two = setup([rx, usb_tx(1), usb_tx(2)], { slot: 2 });
    const second = two.pairing.run_rf_pairing();
    await vi.advanceTimersByTimeAsync(70000);
    await second;
    expect(orders(two.ports)).toEqual(['rx a1 s2 c', 'rx a2 s0']); // the time-out's stop
    expect(two.ports.store.get()).toMatchObject({ pair_status: 'TX2 配对超时', pair_state: 'failed' });
    expect(two.ports.lines.some((l) => l.startsWith('RF pair USB TX command skipped: multiple USB TX detected'))).toBe(true);
  });

  it('a stop while waiting sends a stop after 300 ms and another 1500 ms after the run noticed it', async () => {
    const { ports, pairing } = setup([rx], { slot: 3 });
    const run = pairing.run_rf_pairing();
    await vi.advanceTimersByTimeAsync(5000);
    const stopped_at = Date.now();
    pairing.stop_rf_pairing();
    expect(ports.store.get()).toMatchObject({ pair_status: '已停止 RF 配对，设备正在恢复', pairing_busy: false });
    await vi.advanceTimersByTimeAsync(5000);
    await run;
    const stops = names(ports.calls, 'rf_pair_control').filter((c) => c.args.action === 2);
    expect(stops.map((c) => c.at - stopped_at)).toEqual([300, expect.any(Number)]);
    expect(stops[1].at - stopped_at).toBeGreaterThanOrEqual(1500);
    expect(ports.lines).toContain('RF pair aborted by user');
  });

  it('a delayed stop is not sent into a newer run', async () => {
    const { ports, pairing } = setup([rx], { slot: 3 });
    const run = pairing.run_rf_pairing();
    await vi.advanceTimersByTimeAsync(3000);
    pairing.stop_rf_pairing();
    const again = pairing.run_rf_pairing(); // started at once after the stop
    await vi.advanceTimersByTimeAsync(3000);
    const stops = names(ports.calls, 'rf_pair_control').filter((c) => c.args.action === 2);
    expect(stops).toEqual([]);
    expect(ports.lines.filter((l) => l === 'RF pair stop skipped: newer run active')).toHaveLength(2);
    pairing.stop_rf_pairing();
    await vi.advanceTimersByTimeAsync(70000);
    await Promise.all([run, again]);
  });

  it('a clear whose reply failed is confirmed from the tree and the pair table', async () => {
    const { ports, pairing } = setup([rx], { refuse: { 3: 'rf_pair_control 超时' } });
    const clear = pairing.clear_rf_pairing();
    await vi.advanceTimersByTimeAsync(3000);
    await clear;
    expect(ports.store.get()).toMatchObject({ pair_status: 'RF 配对记录已清除（设备响应较慢）', pair_state: 'idle', pairing_busy: false });
    expect(ports.lines).toContain('RF pair clear confirmed after delayed response');
  });

  it('without the capability nothing is sent', async () => {
    const { ports, pairing } = setup([rx]);
    ports.store.set({ info_cache: {} });
    await pairing.run_rf_pairing();
    expect(ports.store.get().pair_status).toBe('当前固件不支持电脑端 RF 配对');
    expect(ports.calls).toEqual([]);
  });
});
