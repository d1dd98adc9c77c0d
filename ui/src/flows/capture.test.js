import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  capture_screen,
  open_capture_folder,
  run_capture_batch,
  send_screen_input,
  start_capture_page_reads,
} from './capture.js';
import { names, scripted_ports } from '../../test_support/test_ports.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'R', serial: 'RX01', protocolOk: true, usagePage: 0xff00 };
const CAPABLE = { 'rx|target:1': { capabilities: 640 } };

const capture_reply = (args) => ({
  path: `/c/${args.label}.png`, width: 294, height: 126, crc32: 0xbeef, elapsedMs: 80, chunkCount: 1482,
});

function setup({ handlers = {}, state = {} } = {}) {
  const ports = scripted_ports(
    {
      capture_ui_screen: capture_reply,
      send_ui_input: (args) => ({ action: `${args.action.kind}` }),
      get_capture_dir: () => '/c',
      open_capture_dir: () => null,
      get_device_info: () => ({ capabilities: 640 }),
      ...handlers,
    },
    { interfaces: [rx], info_cache: CAPABLE, ...state },
  );
  ports.next_frame = async () => {};
  return ports;
}

// The device commands in the order they were sent, shortly.
const device_calls = (ports) =>
  ports.calls
    .filter((c) => c.name === 'capture_ui_screen' || c.name === 'send_ui_input')
    .map(({ name, args, at }) =>
      name === 'capture_ui_screen' ? `capture ${args.label} @${at}` : `input ${JSON.stringify(args.action)} @${at}`,
    );

describe('capture_screen', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the busy state for one display frame before the request, then keeps the result', async () => {
    const ports = setup();
    const seen = [];
    ports.next_frame = async () => {
      seen.push(`frame busy=${ports.store.get().capture_busy} calls=${names(ports.calls, 'capture_ui_screen').length}`);
    };
    const result = await capture_screen(ports);
    expect(seen).toEqual(['frame busy=true calls=0']);
    expect(names(ports.calls, 'capture_ui_screen').map((c) => c.args)).toEqual([{ path: 'rx-path', label: 'rx_ui' }]);
    expect(result.path).toBe('/c/rx_ui.png');
    expect(ports.store.get()).toMatchObject({ last_capture: result, capture_dir: '/c', capture_busy: false });
    expect(ports.lines).toContain('HID 截图已保存：/c/rx_ui.png');
  });

  it.each([
    ['a given label wins', 'home', 'rx_ui', 'home'],
    ['else the label field', undefined, 'desk', 'desk'],
    ['an empty field falls back to rx_ui', undefined, '', 'rx_ui'],
  ])('label: %s', async (_, given, field, sent) => {
    const ports = setup({ state: { capture_label: field } });
    await capture_screen(ports, given);
    expect(names(ports.calls, 'capture_ui_screen')[0].args.label).toBe(sent);
  });

  it('reads the folder only while it is unknown', async () => {
    const ports = setup({ state: { capture_dir: '/known' } });
    await capture_screen(ports);
    expect(names(ports.calls, 'get_capture_dir')).toHaveLength(0);
  });

  it('a refused capture and one past the page limit both log and clear the busy flag', async () => {
    const refused = setup({ handlers: { capture_ui_screen: () => { throw 'current RX firmware does not support HID UI capture'; } } });
    expect(await capture_screen(refused)).toBe(null);
    expect(refused.lines).toContain('HID 截图失败：current RX firmware does not support HID UI capture');
    expect(refused.store.get().capture_busy).toBe(false);

    const slow = setup({ handlers: { capture_ui_screen: () => new Promise(() => {}) } });
    const run = capture_screen(slow);
    await vi.advanceTimersByTimeAsync(119999);
    expect(slow.store.get().capture_busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(await run).toBe(null);
    expect(slow.lines).toContain('HID 截图失败：Error: capture_ui_screen 超时');
    expect(slow.store.get()).toMatchObject({ capture_busy: false, last_capture: null });
  });
});

describe('the capability gate and the busy test', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['no receiver', { interfaces: [] }, 'HID 截图需要先连接 RX'],
    ['firmware without bit 512', { info_cache: { 'rx|target:1': { capabilities: 128 } } }, '当前 RX 固件未开启 HID 截图能力'],
    ['no capabilities reported', { info_cache: { 'rx|target:1': { versionCode: 1 } } }, '当前 RX 固件未开启 HID 截图能力'],
  ])('%s: no capture or input command is sent', async (_, state, line) => {
    const ports = setup({ state });
    expect(await capture_screen(ports)).toBe(null);
    expect(await send_screen_input(ports, { kind: 'gesture', gesture: 'up' })).toBe(false);
    await run_capture_batch(ports);
    expect(device_calls(ports)).toEqual([]);
    expect(ports.lines.filter((l) => l === line)).toHaveLength(3);
  });

  it('reads the receiver at target 1 when its information is not cached', async () => {
    const ports = setup({ state: { info_cache: {} } });
    await capture_screen(ports);
    expect(names(ports.calls, 'get_device_info').map((c) => c.args)).toEqual([{ path: 'rx-path', target: 1 }]);
    expect(names(ports.calls, 'capture_ui_screen')).toHaveLength(1);
  });

  it.each([
    ['busy', { busy: true }],
    ['settings', { settings_busy: true }],
    ['pairing', { pairing_active: true }],
    ['upgrade', { upgrade_phase: 'upgrading' }],
    ['installer', { install_progress: { phase: 'downloading' } }],
    ['capture', { capture_busy: true }],
    ['batch', { batch_running: true }],
  ])('%s running: the tools refuse, a batch step does not', async (_, state) => {
    const ports = setup({ state });
    expect(await capture_screen(ports)).toBe(null);
    expect(await send_screen_input(ports, { kind: 'tap', x: 1, y: 2 })).toBe(false);
    expect(ports.lines).toEqual(['设备正忙，暂时不能截图', '设备正忙，暂时不能发送 HID 输入']);
    expect(await capture_screen(ports, 'b', { from_batch: true })).not.toBe(null);
  });
});

describe('send_screen_input', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('logs a tap with its point, a gesture with its name, and a refusal with its text', async () => {
    const ports = setup({
      handlers: {
        send_ui_input: ({ action }) => {
          if (action.x === 999) throw 'device returned error 4';
          return { action: action.kind };
        },
      },
    });
    expect(await send_screen_input(ports, { kind: 'tap', x: 147, y: 63 })).toBe(true);
    expect(await send_screen_input(ports, { kind: 'gesture', gesture: 'back' })).toBe(true);
    expect(await send_screen_input(ports, { kind: 'tap', x: 999, y: 0 })).toBe(false);
    expect(ports.lines).toEqual(['HID 点击已发送：147,63', 'HID 手势已发送：back', 'HID 输入失败：device returned error 4']);
    expect(names(ports.calls, 'send_ui_input')[0].args).toEqual({ path: 'rx-path', action: { kind: 'tap', x: 147, y: 63 } });
    expect(ports.store.get().capture_busy).toBe(false);
  });
});

describe('run_capture_batch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function run(ports) {
    const statuses = [];
    ports.store.subscribe((s) => {
      if (statuses[statuses.length - 1] !== s.batch_status) statuses.push(s.batch_status);
    });
    const done = run_capture_batch(ports);
    await vi.advanceTimersByTimeAsync(30000);
    await done;
    return statuses;
  }

  it('runs the default manifest: capture, gesture and its wait, capture', async () => {
    const ports = setup({ state: { capture_dir: '/c' } });
    const start = Date.now();
    const statuses = await run(ports);
    expect(device_calls(ports)).toEqual([
      `capture home @${start}`,
      `input {"kind":"gesture","gesture":"right"} @${start}`,
      `capture after_right @${start + 250}`,
    ]);
    expect(statuses).toEqual(['0 / 3', '1 / 3 capture', '2 / 3 gesture', '3 / 3 capture', '完成 3 步']);
    expect(ports.lines).toContain('批量 HID 截图完成：3 步');
    expect(ports.store.get().batch_running).toBe(false);
  });

  it('clamps and defaults the waits, and names an unlabelled capture after its step', async () => {
    const manifest = JSON.stringify([
      { type: 'wait' }, { type: 'tap', x: 400.6, y: -3 }, { type: 'wait', ms: 99999 }, { type: 'capture' },
    ]);
    const ports = setup({ state: { manifest_text: manifest, capture_dir: '/c' } });
    const start = Date.now();
    await run(ports);
    expect(device_calls(ports)).toEqual([
      `input {"kind":"tap","x":320,"y":0} @${start + 300}`,
      `capture step_4 @${start + 300 + 250 + 5000}`,
    ]);
  });

  it('stops at its first failing step', async () => {
    const manifest = JSON.stringify([
      { type: 'capture', label: 'a' }, { type: 'tap', x: 1, y: 2 }, { type: 'capture', label: 'b' },
    ]);
    const ports = setup({
      state: { manifest_text: manifest },
      handlers: { send_ui_input: () => { throw 'UI input超时，设备可能正忙，请重新连接后重试'; } },
    });
    const statuses = await run(ports);
    expect(device_calls(ports).map((c) => c.split(' @')[0])).toEqual(['capture a', 'input {"kind":"tap","x":1,"y":2}']);
    expect(statuses[statuses.length - 1]).toBe('失败：第 2 步点击失败');
    expect(ports.lines).toContain('批量 HID 截图失败：第 2 步点击失败');
    expect(ports.store.get().batch_running).toBe(false);
  });

  it('a failed capture or gesture step names its kind', async () => {
    const ports = setup({
      state: { manifest_text: '[{"type":"gesture","gesture":"up"}]' },
      handlers: { send_ui_input: () => { throw 'x'; } },
    });
    expect((await run(ports)).pop()).toBe('失败：第 1 步手势失败');
    const capture = setup({
      state: { manifest_text: '[{"type":"capture"}]' },
      handlers: { capture_ui_screen: () => { throw 'x'; } },
    });
    expect((await run(capture)).pop()).toBe('失败：第 1 步截图失败');
  });

  it.each([
    ['an object', '{"type":"capture"}', '批量清单解析失败：批量清单必须是数组'],
    ['an empty list', '[]', '批量清单为空'],
    ['a refused gesture', '[{"type":"gesture","gesture":"home"}]', '批量清单解析失败：第 1 步 gesture 无效'],
  ])('%s starts nothing', async (_, manifest_text, line) => {
    const ports = setup({ state: { manifest_text } });
    const statuses = await run(ports);
    expect(device_calls(ports)).toEqual([]);
    expect(ports.lines).toEqual([line]);
    expect(statuses).toEqual([]);
  });

  it('refuses while a device operation or another batch runs', async () => {
    for (const state of [{ settings_busy: true }, { batch_running: true }]) {
      const ports = setup({ state });
      await run(ports);
      expect(ports.lines).toEqual(['设备正忙，暂时不能运行批量截图']);
      expect(device_calls(ports)).toEqual([]);
    }
  });
});

describe('the captures folder and the page reads', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('opens the folder and names it, or logs why not', async () => {
    const ports = setup();
    await open_capture_folder(ports);
    expect(ports.lines).toEqual(['已打开截图目录：/c']);

    const failing = setup({
      handlers: {
        get_capture_dir: () => { throw 'create capture dir failed: Permission denied'; },
        open_capture_dir: () => { throw 'create capture dir failed: Permission denied'; },
      },
    });
    await open_capture_folder(failing);
    expect(failing.lines).toEqual([
      '读取截图目录失败：create capture dir failed: Permission denied',
      '打开截图目录失败：create capture dir failed: Permission denied',
    ]);
  });

  it('reads the folder and the receiver when the page is shown, and again when a capture ends', async () => {
    const ports = setup({ state: { advanced: true, page: 'home' } });
    const stop = start_capture_page_reads(ports);
    await vi.advanceTimersByTimeAsync(0);
    expect(ports.calls).toEqual([]);
    ports.store.set({ page: 'uiCapture' });
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ports.calls, 'get_device_info').map((c) => c.args)).toEqual([{ path: 'rx-path', target: 1 }]);
    expect(names(ports.calls, 'get_capture_dir')).toHaveLength(1);
    ports.store.set({ capture_busy: true });
    ports.store.set({ capture_busy: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ports.calls, 'get_device_info')).toHaveLength(2);
    expect(names(ports.calls, 'get_capture_dir')).toHaveLength(3);
    stop();
    ports.store.set({ page: 'home' });
    ports.store.set({ page: 'uiCapture' });
    expect(names(ports.calls, 'get_capture_dir')).toHaveLength(3);
  });
});
