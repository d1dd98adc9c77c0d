import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { start_polling } from './polling.js';
import { names, scripted_ports } from '../../test_support/test_ports.js';
import { read_device_info, refresh_device_list, suppress_background } from './device_reads.js';
import { sign_out } from './account.js';
import { read_target_settings } from './settings.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'R', serial: 'RX01', protocolOk: true, usagePage: 0xff00 };
const rx2 = { ...rx, id: 'rx3', path: 'rx-path3' };
const tx = { id: 'tx', path: 'tx-path', source: 'TX USB', physicalId: 'T', serial: 'TX01', protocolOk: true, usagePage: 0xff00 };

function backend(devices) {
  return {
    scan_devices: () => devices.list,
    get_device_info: () => ({ versionName: 'V1.0.0' }),
    get_device_tree: () => [{ target: 1, present: true, online: true }],
    get_pair_info: () => [],
  };
}

describe('polling', () => {
  let stop;
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    stop?.();
    vi.useRealTimers();
  });

  it('scans every 2000 ms without a device and every 10000 ms with one', async () => {
    const devices = { list: [] };
    const ports = scripted_ports(backend(devices));
    stop = start_polling(ports);
    await vi.advanceTimersByTimeAsync(10);
    expect(names(ports.calls, 'scan_devices')).toHaveLength(1); // the sign-in scan
    await vi.advanceTimersByTimeAsync(6000);
    expect(names(ports.calls, 'scan_devices')).toHaveLength(4);
    devices.list = [rx];
    await vi.advanceTimersByTimeAsync(2000); // this tick finds the receiver
    const at = names(ports.calls, 'scan_devices').length;
    await vi.advanceTimersByTimeAsync(9900);
    expect(names(ports.calls, 'scan_devices')).toHaveLength(at);
    await vi.advanceTimersByTimeAsync(200);
    expect(names(ports.calls, 'scan_devices')).toHaveLength(at + 1);
  });

  it.each([
    ['busy', { busy: true }],
    ['settings busy', { settings_busy: true }],
    ['capture running', { capture_busy: true }],
    ['upgrading', { upgrade_phase: 'upgrading' }],
    ['hidden', { visible: false }],
    ['pairing', { pairing_active: true }],
  ])('skips ticks while %s', async (_, flags) => {
    const devices = { list: [] };
    const ports = scripted_ports(backend(devices));
    stop = start_polling(ports);
    await vi.advanceTimersByTimeAsync(10);
    ports.store.set(flags);
    await vi.advanceTimersByTimeAsync(8000);
    expect(names(ports.calls, 'scan_devices')).toHaveLength(1);
  });

  it('skips ticks in the quiet window and never shortens it', async () => {
    const ports = scripted_ports(backend({ list: [] }));
    stop = start_polling(ports);
    await vi.advanceTimersByTimeAsync(10);
    suppress_background(ports, 9000);
    suppress_background(ports, 1000);
    await vi.advanceTimersByTimeAsync(8500);
    expect(names(ports.calls, 'scan_devices')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2100);
    expect(names(ports.calls, 'scan_devices')).toHaveLength(2);
  });

  it('nothing is read during a pairing run and its quiet window', async () => {
    const ports = scripted_ports(backend({ list: [rx] }));
    stop = start_polling(ports);
    await vi.advanceTimersByTimeAsync(2000); // the start's reads and their retries
    ports.calls.length = 0;
    ports.store.set({ pairing_active: true });
    ports.store.set({ selected_id: '' }); // a selection trigger while pairing
    await vi.advanceTimersByTimeAsync(30000);
    ports.store.set({ pairing_active: false });
    suppress_background(ports, 9000);
    await vi.advanceTimersByTimeAsync(8000);
    expect(ports.calls).toEqual([]);
  });

  it('a late scan keeps the newer selection, and two triggers send one tree read', async () => {
    let release;
    const ports = scripted_ports({
      ...backend({ list: [] }),
      scan_devices: () => new Promise((resolve) => (release = resolve)),
    });
    const scan = refresh_device_list(ports, true);
    ports.store.set({ interfaces: [rx, rx2, tx], selected_id: 'tx' });
    release([rx, tx]);
    await scan;
    expect(ports.store.get().selected_id).toBe('tx');

    const both = scripted_ports({ ...backend({ list: [rx] }), get_device_tree: () => new Promise(() => {}) });
    both.store.set({ interfaces: [rx], selected_id: 'rx' });
    stop = start_polling(both);
    both.store.set({ page: 'upgrade' });
    await vi.advanceTimersByTimeAsync(10);
    expect(names(both.calls, 'get_device_tree')).toHaveLength(1);
  });

  it('two reads of one target at once send one get_device_info', async () => {
    let release;
    const ports = scripted_ports({ get_device_info: () => new Promise((resolve) => (release = resolve)) });
    const first = read_device_info(ports, rx, {});
    const second = await read_device_info(ports, rx, {});
    expect(second).toBe(null);
    release({ versionName: 'V2' });
    expect(await first).toEqual({ versionName: 'V2' });
    expect(names(ports.calls, 'get_device_info')).toHaveLength(1);
    expect(ports.store.get().info_cache).toMatchObject({ rx: { versionName: 'V2' }, 'rx|target:1': { versionName: 'V2' } });
  });

  it('the upgrade page reads the tree in a burst, then every 30000 ms', async () => {
    const ports = scripted_ports(backend({ list: [rx] }));
    ports.store.set({ interfaces: [rx], selected_id: 'rx' });
    stop = start_polling(ports);
    await vi.advanceTimersByTimeAsync(2000);
    ports.store.set({ busy: true }); // no timer scans (and their tree reads) in between
    ports.calls.length = 0;
    ports.store.set({ page: 'upgrade' });
    await vi.advanceTimersByTimeAsync(15000);
    const burst = names(ports.calls, 'get_device_tree').map((c) => c.at);
    expect(burst).toHaveLength(8); // at 0, 2000, ..., 14000
    await vi.advanceTimersByTimeAsync(15100);
    expect(names(ports.calls, 'get_device_tree')).toHaveLength(9);
    ports.store.set({ page: 'home' });
    await vi.advanceTimersByTimeAsync(60000);
    expect(names(ports.calls, 'get_device_tree')).toHaveLength(9);
  });

  it('answers of calls made before a sign-out store nothing and start no read', async () => {
    // Every device read waits until the test lets it answer.
    const pending = [];
    const later = (value) => () => new Promise((resolve) => pending.push(() => resolve(value)));
    const ports = scripted_ports({
      scan_devices: later([rx, tx]),
      get_device_info: later({ versionName: 'V1.0.0' }),
      get_device_tree: later([{ target: 1, present: true, online: true }]),
      get_pair_info: later([{ target: 2, name: 'TX1', paired: true }]),
      get_device_settings: later({ supported: ['lowCut'], lowCut: true }),
      auth_logout: () => null,
    }, { token: 'tok', interfaces: [rx], selected_id: 'rx' });
    ports.credentials = { remove: async () => {} };
    stop = start_polling(ports);
    const settings = read_target_settings(ports, { key: 'rx|settings:1', device: rx, target: 1, label: 'RX' }, { force: true });
    await vi.advanceTimersByTimeAsync(10);
    expect(names(ports.calls, 'scan_devices')).toHaveLength(1);
    expect(names(ports.calls, 'get_device_tree')).toHaveLength(1);

    sign_out(ports);
    expect(names(ports.calls, 'auth_logout')).toHaveLength(1);
    const made = ports.calls.length;
    for (const answer of pending.splice(0)) answer();
    await settings;
    await vi.advanceTimersByTimeAsync(30000);

    const s = ports.store.get();
    expect(s).toMatchObject({ interfaces: [], selected_id: '', tree_cache: {}, info_cache: {}, settings_cache: {}, pair_cache: {} });
    expect(s.settings_busy).toBe(false);
    expect(ports.calls.slice(made)).toEqual([]);
    expect(ports.lines).toEqual([]);
  });
});
