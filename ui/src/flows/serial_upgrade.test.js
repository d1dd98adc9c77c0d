import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  scan_serial_consoles,
  serial_actions,
  start_serial_automation,
  start_serial_upgrade,
  toggle_serial_mode,
} from './serial_upgrade.js';
import { on_upgrade_progress } from './upgrade_state.js';
import { names, scripted_ports } from '../../test_support/test_ports.js';
import { FILE_SUMMARY, RX, upgrade_backend } from '../../test_support/test_upgrade_backend.js';
import { start_upgrade } from './upgrade_run.js';

const port = (name, kind = 'USB 0abc:00ef') => ({ port: name, kind, isRxConsole: false });
const console_entry = (name, extra = {}) => ({
  port: name, system_name: 'RQ52 RX', isConsole: true, label: 'RX 2.1.0 cd', version: '2.1.0', sn: 'ab12cd', ...extra,
});
const plain_entry = (name) => ({ port: name, system_name: 'PCI', isConsole: false, label: null, version: null, sn: null });
const rx_interface = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'R', serial: 'RX01', protocolOk: true, usagePage: 0xff00 };

describe('scan_serial_consoles', () => {
  it('keeps known entries while probing, then takes the probe list and chooses the only console', async () => {
    let seen_during_probe = null;
    const ports = scripted_ports(
      {
        list_serial_ports: () => [port('/dev/ttyA'), port('/dev/ttyB', 'PCI')],
        scan_serial_device_consoles: () => {
          seen_during_probe = ports.store.get().serial_ports;
          return [console_entry('/dev/ttyA'), plain_entry('/dev/ttyB')];
        },
      },
      { serial_ports: [console_entry('/dev/ttyA', { version: '2.0.0' })] },
    );
    await scan_serial_consoles(ports);
    expect(seen_during_probe).toEqual([console_entry('/dev/ttyA', { version: '2.0.0' }), plain_entry('/dev/ttyB')]);
    const s = ports.store.get();
    expect(s.serial_ports.map((e) => e.version)).toEqual(['2.1.0', null]);
    expect(s.serial_port).toBe('/dev/ttyA');
    expect(s.serial_scanning).toBe(false);
    expect(ports.lines).toEqual(['串口扫描完成：/dev/ttyA（RX 2.1.0 cd）']);
  });

  it.each([
    ['a port already chosen stays', [console_entry('/dev/ttyA')], '/dev/ttyB', '/dev/ttyB'],
    ['two consoles choose none', [console_entry('/dev/ttyA'), console_entry('/dev/ttyB', { label: null })], '', ''],
    ['no console chooses none', [plain_entry('/dev/ttyA')], '', ''],
  ])('%s', async (_, found, chosen, expected) => {
    const ports = scripted_ports(
      { list_serial_ports: () => found.map((e) => port(e.port)), scan_serial_device_consoles: () => found },
      { serial_port: chosen },
    );
    await scan_serial_consoles(ports);
    expect(ports.store.get().serial_port).toBe(expected);
  });

  it('logs the console list, or the port count when none answered', async () => {
    const two = scripted_ports({
      list_serial_ports: () => [],
      scan_serial_device_consoles: () => [console_entry('/dev/ttyA'), console_entry('/dev/ttyB', { label: null })],
    });
    await scan_serial_consoles(two);
    expect(two.lines).toEqual(['串口扫描完成：/dev/ttyA（RX 2.1.0 cd）、/dev/ttyB（设备）']);
    const none = scripted_ports({ list_serial_ports: () => [], scan_serial_device_consoles: () => [plain_entry('/dev/ttyS0')] });
    await scan_serial_consoles(none);
    expect(none.lines).toEqual(['串口扫描完成：未识别到设备串口（共 1 个串口，仍可手动选择升级）']);
  });

  it('ignores a failing port list, logs a failing probe, and runs one scan at a time', async () => {
    let release;
    const ports = scripted_ports({
      list_serial_ports: () => {
        throw 'enumeration failed';
      },
      scan_serial_device_consoles: () =>
        new Promise((_, reject) => {
          release = () => reject('probe failed');
        }),
    }, { serial_ports: [plain_entry('/dev/ttyA')] });
    const first = scan_serial_consoles(ports);
    await scan_serial_consoles(ports);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await first;
    expect(names(ports.calls, 'scan_serial_device_consoles')).toHaveLength(1);
    expect(ports.store.get().serial_ports).toEqual([plain_entry('/dev/ttyA')]);
    expect(ports.store.get().serial_scanning).toBe(false);
    expect(ports.lines).toEqual(['串口扫描失败：probe failed']);
  });
});

describe('serial mode', () => {
  const scan_handlers = { list_serial_ports: () => [port('/dev/ttyA')], scan_serial_device_consoles: () => [console_entry('/dev/ttyA')] };

  it('turns on with a scan the first time the page shows without devices, and only once', async () => {
    const ports = scripted_ports(scan_handlers);
    const stop = start_serial_automation(ports);
    ports.store.set({ page: 'upgrade' });
    await vi.waitFor(() => expect(ports.store.get().serial_port).toBe('/dev/ttyA'));
    expect(ports.store.get().serial_mode).toBe(true);
    toggle_serial_mode(ports);
    expect(ports.store.get()).toMatchObject({ serial_mode: false, serial_port: '' });
    ports.store.set({ page: 'home' });
    ports.store.set({ page: 'upgrade' });
    expect(ports.store.get().serial_mode).toBe(false);
    expect(names(ports.calls, 'scan_serial_device_consoles')).toHaveLength(1);
    stop();
  });

  it.each([
    ['no device', [], true],
    ['a device', [rx_interface], false],
  ])('a showing during a visible scan is decided when the scan ends, with %s', (_, interfaces, on) => {
    const ports = scripted_ports(scan_handlers, { busy: true });
    const stop = start_serial_automation(ports);
    ports.store.set({ page: 'upgrade' });
    expect(ports.store.get().serial_mode).toBe(false);
    ports.store.set({ busy: false, interfaces });
    expect(ports.store.get().serial_mode).toBe(on);
    // Decided once: a device that drops off later changes nothing.
    ports.store.set({ interfaces: [] });
    expect(ports.store.get().serial_mode).toBe(on);
    expect(names(ports.calls, 'list_serial_ports')).toHaveLength(on ? 1 : 0);
    stop();
  });

  it('leaves serial mode when devices show up outside advanced mode, not while busy or in advanced mode', () => {
    const ports = scripted_ports(scan_handlers, { serial_mode: true, serial_port: '/dev/ttyA', serial_auto_scan_done: true });
    const stop = start_serial_automation(ports);
    ports.store.set({ advanced: true, interfaces: [rx_interface] });
    expect(ports.store.get().serial_mode).toBe(true);
    ports.store.set({ busy: true, advanced: false });
    expect(ports.store.get().serial_mode).toBe(true);
    ports.store.set({ busy: false });
    expect(ports.store.get()).toMatchObject({ serial_mode: false, serial_port: '' });
    stop();
  });

  it('a device button leaves serial mode and selects the device', () => {
    const ports = scripted_ports({}, { serial_mode: true, serial_port: '/dev/ttyA' });
    const selected = [];
    serial_actions(ports, (d) => selected.push(d.id)).select_device(rx_interface);
    expect(ports.store.get()).toMatchObject({ serial_mode: false, serial_port: '' });
    expect(selected).toEqual(['rx']);
  });
});

describe('serial mode during a USB upgrade', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([false, true])('stays off while the receiver restarts off USB (advanced mode %s)', async (advanced) => {
    const back = upgrade_backend();
    const ports = scripted_ports(
      {
        ...back.handlers,
        list_serial_ports: () => [port('/dev/ttyA')],
        scan_serial_device_consoles: () => [console_entry('/dev/ttyA')],
      },
      {
        page: 'upgrade', advanced, interfaces: [RX], selected_id: RX.id,
        info_cache: { rx: { versionName: '1.0.0' }, 'rx|target:1': { versionName: '1.0.0' } },
        upgrade_mode: 'local', firmware_path: '/fw/rx.fw', firmware_summary: FILE_SUMMARY,
      },
    );
    const stop = start_serial_automation(ports);
    let dropped = false;
    ports.store.subscribe((s) => {
      if (s.interfaces.length === 0) dropped = true;
    });
    const done = start_upgrade(ports);
    await vi.advanceTimersByTimeAsync(1_000_000);
    await done;
    expect(dropped).toBe(true);
    expect(ports.store.get()).toMatchObject({ upgrade_phase: 'success', serial_mode: false, serial_port: '' });
    expect(names(ports.calls, 'list_serial_ports')).toEqual([]);
    expect(names(ports.calls, 'scan_serial_device_consoles')).toEqual([]);

    // The page shown again without a device still turns serial mode on.
    ports.store.set({ page: 'home', interfaces: [] });
    ports.store.set({ page: 'upgrade' });
    expect(ports.store.get().serial_mode).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ports.calls, 'scan_serial_device_consoles')).toHaveLength(1);
    stop();
  });
});

describe('start_serial_upgrade', () => {
  const summary = (versionName) => ({ payloadEmbedded: true, versionName, inputKind: 'fw' });

  function serial_run({ result, error, state = {}, inspect } = {}) {
    const seen = {};
    const ports = scripted_ports(
      {
        inspect_firmware: inspect ?? (() => summary('2.2.0')),
        serial_upgrade: (args) => {
          seen.during = ports.store.get();
          on_upgrade_progress(ports, { requestId: args.requestId, phase: 'upgrading', percent: 40.4, message: '串口传输中 40%' });
          seen.progress = ports.store.get().upgrade_progress;
          if (error) throw error;
          return { port: args.port, bytesSent: 300 * 1024 + 400, elapsedSecs: 12.34, deviceSn: 'ab12cd', ...result };
        },
        list_serial_ports: () => [port('/dev/ttyA')],
        scan_serial_device_consoles: () => [console_entry('/dev/ttyA', { version: '2.2.0' })],
      },
      { firmware_path: ' /fw/rx.fw ', serial_mode: true, serial_port: '/dev/ttyA', upgrade_warning: 'old', ...state },
    );
    return { ports, seen };
  }

  it('a different installed version after a confirmed reboot is a warning (exact text comparison)', async () => {
    const { ports, seen } = serial_run({
      state: { firmware_summary: summary('V1.2.3') },
      result: { bootConfirmed: true, installedVersion: '1.2.3' },
    });
    await start_serial_upgrade(ports);
    const [call] = names(ports.calls, 'serial_upgrade');
    expect(call.args).toEqual({ port: '/dev/ttyA', firmwarePath: '/fw/rx.fw', requestId: expect.stringMatching(/^upgrade-\d+-[0-9a-z]{6}$/) });
    expect(names(ports.calls, 'inspect_firmware')).toHaveLength(0);
    expect(seen.during).toMatchObject({ busy: true, upgrade_phase: 'upgrading', upgrade_warning: '', upgrade_request_id: call.args.requestId });
    expect(seen.progress).toMatchObject({ percent: 40, message: '串口传输中 40%' });
    const s = ports.store.get();
    expect(s).toMatchObject({ upgrade_phase: 'warning', busy: false, upgrade_request_id: '', upgrade_progress: null, device_progress: null });
    expect(s.upgrade_warning).toBe(
      '固件已通过串口安装并重启，但设备报告版本 1.2.3，与所选固件标称的 V1.2.3 不一致；固件包内标称版本可能与实际编译版本不同步，请核对固件包 fw_ver.txt 与编译版本号。',
    );
    expect(ports.lines.slice(0, 2)).toEqual(['串口传输完成（/dev/ttyA，300 KB，12.3 秒）', '设备已重启，但版本为 1.2.3，与所选固件 V1.2.3 不一致。']);
    // The console list is read again so the port shows its new version.
    await vi.waitFor(() => expect(ports.store.get().serial_ports[0].version).toBe('2.2.0'));
  });

  it.each([
    ['the same version', { bootConfirmed: true, installedVersion: '2.2.0' }, 'success', /^串口升级成功：设备已重启，当前版本 2\.2\.0（总用时 \d+ms）。$/],
    ['no version read back', { bootConfirmed: true, installedVersion: null }, 'success', /^串口升级完成：设备已重启进入新固件（总用时 \d+ms；旧固件不支持版本回读）。$/],
    ['no reboot seen', { bootConfirmed: false, installedVersion: '2.2.0' }, 'warning', /^固件已传输，但安装后未观察到设备重启完成；请检查设备屏幕确认版本。$/],
  ])('%s', async (_, result, phase, line) => {
    const { ports } = serial_run({ result });
    await start_serial_upgrade(ports);
    expect(names(ports.calls, 'inspect_firmware')[0].args).toEqual({ firmwarePath: '/fw/rx.fw', target: 0 });
    expect(ports.store.get()).toMatchObject({ upgrade_phase: phase, upgrade_warning: '' });
    expect(ports.lines[1]).toMatch(line);
  });

  it('a failing inspection leaves no expected version, so any confirmed reboot is a success', async () => {
    const { ports } = serial_run({
      inspect: () => {
        throw '无法读取固件';
      },
      result: { bootConfirmed: true, installedVersion: '9.9.9' },
    });
    await start_serial_upgrade(ports);
    expect(ports.store.get().upgrade_phase).toBe('success');
    expect(ports.store.get().firmware_summary).toBe(null);
  });

  it('a failing transfer ends in "failed" with its text', async () => {
    const { ports } = serial_run({ error: '串口传输超时' });
    await start_serial_upgrade(ports);
    expect(ports.store.get()).toMatchObject({ upgrade_phase: 'failed', busy: false, upgrade_request_id: '', upgrade_progress: null });
    expect(ports.lines).toEqual(['串口升级失败：串口传输超时']);
  });

  it.each([
    ['no firmware path', { firmware_path: '   ' }, '请先选择固件文件'],
    ['no chosen port', { serial_port: '' }, '请先在当前设备中选择串口设备'],
  ])('%s stops before any command', async (_, state, line) => {
    const { ports } = serial_run({ state });
    await start_serial_upgrade(ports);
    expect(ports.calls).toEqual([]);
    expect(ports.lines).toEqual([line]);
  });
});
