import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { names, scripted_ports } from '../../test_support/test_ports.js';
import { BOX, FILE_SUMMARY, RX, USB_TX, upgrade_backend } from '../../test_support/test_upgrade_backend.js';
import { sign_out } from './account.js';
import { refresh_device_list } from './device_reads.js';
import { check_device_firmware, start_firmware_checks } from './firmware_check.js';
import { derive, upgrade_busy } from './page_state.js';
import { cancel_upgrade, on_upgrade_progress, register_upgrade_progress, start_upgrade } from './upgrade_run.js';

const rx_tree = (tx) => [{ target: 1, present: true, online: true }, ...tx.map((t) => ({ target: t, present: true, online: true }))];

/** A local run on the receiver (or the given hub) with a file whose version is newer. */
function setup(back_options = {}, state = {}) {
  const back = upgrade_backend(back_options);
  const hub = back_options.hub ?? RX;
  const tx = back_options.tx ?? [];
  const own = hub === BOX ? 6 : 1;
  const info_cache = { [hub.id]: { versionName: '1.0.0' }, [`${hub.id}|target:${own}`]: { versionName: '1.0.0' } };
  for (const t of tx) info_cache[`${hub.id}|target:${t}`] = { versionName: '1.0.0' };
  const ports = scripted_ports(back.handlers, {
    interfaces: [hub],
    selected_id: hub.id,
    tree_cache: { [hub.id]: rx_tree(tx) },
    info_cache,
    upgrade_mode: 'local',
    firmware_path: '/fw/rx.fw',
    firmware_summary: { ...FILE_SUMMARY, ...(back_options.summary ?? {}) },
    ...state,
  });
  return { ports, back };
}

async function run(ports, ms = 1_000_000) {
  const done = start_upgrade(ports);
  await vi.advanceTimersByTimeAsync(ms);
  await done;
  return ports.store.get();
}

const writes = (ports) => names(ports.calls, 'prepare_upgrade').map((c) => c.args);
/** Every phase the store goes through, in order, without repeats. */
function phases_of(ports) {
  const seen = [];
  ports.store.subscribe((s) => {
    if (seen[seen.length - 1] !== s.upgrade_phase) seen.push(s.upgrade_phase);
  });
  return seen;
}

/** Check answers arrive `ms` later. */
function slow_checks(back, ms) {
  const check = back.handlers.check_firmware_update;
  back.handlers.check_firmware_update = (args) => new Promise((r) => setTimeout(() => r(check(args)), ms));
}

const states = (s) => Object.fromEntries(Object.entries(s.multi_target_states).map(([t, v]) => [t, `${v.status} ${v.message}`]));

describe('upgrade run', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('upgrades the receiver directly and confirms the new version after it returns', async () => {
    const { ports } = setup();
    const s = await run(ports);
    expect(s.upgrade_phase).toBe('success');
    expect(writes(ports)).toEqual([
      {
        path: 'rx-path', firmwarePath: '/fw/rx.fw', target: 1, targetMap: 0, parallel: false, force: false,
        requestId: s.upgrade_request_id,
      },
    ]);
    expect(s.upgrade_request_id).toMatch(/^upgrade-\d+-[0-9a-z]{6}$/);
    expect(s.device_progress).toMatchObject({ phase: 'success', percent: 100, message: '升级成功' });
    expect(s.upgrade_warning).toBe('');
    expect(s.busy).toBe(false);
    expect(ports.lines).toContain('当前设备版本：1.0.0');
    expect(ports.lines.some((l) => l.startsWith('设备已重新连接，升级完成，当前版本 1.2.0，应用更新用时 '))).toBe(true);
  });

  it.each([
    ['the version from before the write', '1.0.0', '固件已写入并通过设备校验，但设备重连后版本仍为 1.0.0（与升级前相同），与所选固件标称的 1.2.0 不一致。', true],
    ['a third version', '1.1.0', '设备已重连，当前版本 1.1.0，与所选固件标称的 1.2.0 不一致。', false],
  ])('a device that returns with %s ends as a warning', async (_, applied, warning, same_as_before) => {
    const { ports } = setup({ applied: { 1: applied } });
    const s = await run(ports);
    expect(s.upgrade_phase).toBe('warning');
    expect(s.upgrade_warning.startsWith(warning)).toBe(true);
    expect(ports.lines).toContain(`设备已重新连接，但版本仍为 ${applied}，与所选固件 1.2.0 不一致。`);
    expect(ports.lines.some((l) => l.startsWith('设备版本与升级前相同'))).toBe(same_as_before);
  });

  it('counts any returning device as a success when the firmware names no version, and reads nothing before a forced write', async () => {
    const summary = { versionName: null, firmwareVersionDisplay: null, versionCode: null };
    const { ports } = setup({ summary, applied: { 1: '0.9.0' } }, { force: true });
    const s = await run(ports);
    expect(s.upgrade_phase).toBe('success');
    expect(writes(ports)[0].force).toBe(true);
    const write_at = names(ports.calls, 'prepare_upgrade')[0].at;
    expect(ports.calls.filter((c) => c.name === 'get_device_info' && c.at <= write_at)).toEqual([]);
  });

  it('sends force only in local mode with the box ticked', async () => {
    const { ports } = setup({}, { upgrade_mode: 'online', force: true, firmware_path: '', firmware_summary: null });
    const s = await run(ports);
    expect(s.upgrade_phase).toBe('success');
    expect(names(ports.calls, 'download_firmware_update')).toHaveLength(1);
    expect(writes(ports)).toMatchObject([{ firmwarePath: '/cache/fw.rq52fw', force: false }]);
  });

  it('relays one transmitter through the receiver and confirms it by its version', async () => {
    const { ports } = setup({ tx: [2], rx_restart_ms: 5000 }, { chosen_target: 2, chosen_tx: [2] });
    const s = await run(ports);
    expect(writes(ports)).toMatchObject([{ path: 'rx-path', target: 2, targetMap: 1, parallel: false }]);
    expect(s.upgrade_phase).toBe('success');
    expect(s.device_progress).toMatchObject({ phase: 'success', message: 'TX1 升级完成' });
    expect(states(s)).toEqual({ 2: 'success 升级完成' });
    expect(ports.lines.some((l) => l.startsWith('TX1 已确认升级完成，当前版本 1.2.0，应用更新用时 '))).toBe(true);
  });

  it.each([
    ['the TX stays away', { reboot_ms: 400000 }, '确认超时'],
    ['the receiver reports the relay failed', { state_phase: 5 }, '确认超时'],
    ['the receiver does not come back', { rx_restart_ms: 400000 }, 'RX 网关未恢复'],
  ])('a single relay that is not confirmed fails, its chip too: %s', async (_, back_options, chip) => {
    const { ports } = setup({ tx: [2], ...back_options }, { chosen_target: 2, chosen_tx: [2] });
    const s = await run(ports);
    expect(s.upgrade_phase).toBe('failed');
    expect(s.device_progress).toMatchObject({ phase: 'failed', percent: 99, message: 'TX1 升级确认超时' });
    expect(states(s)).toEqual({ 2: `failed ${chip}` });
    expect(ports.lines).toContain(
      'RX 转发 TX1：等待目标确认超时或部分失败，success=none failed=TX1 target_online=0，请导出诊断信息或重新扫描确认。',
    );
  });

  it('after a refused parallel write and the 30000 ms channel wait writes and confirms each TX in turn', async () => {
    const { ports } = setup(
      { tx: [2, 3], refuse_parallel: true, never_online: [2, 3] },
      { chosen_target: 2, chosen_tx: [2, 3] },
    );
    const s = await run(ports);
    const calls = names(ports.calls, 'prepare_upgrade');
    expect(calls.map((c) => [c.args.target, c.args.targetMap, c.args.parallel])).toEqual([
      [2, 3, true],
      [2, 1, false],
      [3, 2, false],
    ]);
    expect(new Set(calls.map((c) => c.args.requestId))).toEqual(new Set([s.upgrade_request_id]));
    expect(calls[1].at - calls[0].at).toBeGreaterThanOrEqual(30000);
    // TX2 is written only once TX1 has confirmed its new version.
    const at = (call) => ports.calls.indexOf(call);
    const tx1_reads = ports.calls.filter((c) => c.name === 'get_device_info' && c.args.target === 2 && at(c) > at(calls[1]));
    expect(tx1_reads.length).toBeGreaterThan(0);
    expect(at(tx1_reads[0])).toBeLessThan(at(calls[2]));
    expect(ports.lines).toContain('并行启动失败，补救前：等待通道稳定超时，将继续尝试升级，targets=TX1, TX2。');
    expect(states(s)).toEqual({ 2: 'success 补救成功', 3: 'success 补救成功' });
    expect(s.upgrade_phase).toBe('success');
  });

  it.each([
    ['refuses the write', {}, 'failed 补救失败', 'TX2 自动补救失败：写入被拒绝'],
    ['comes back with its old version', { applied: { 3: '1.0.0' } }, 'failed 补救确认超时', null],
  ])('a rescue of TX2 that %s fails the run after the other rescues', async (_, back_options, chip, line) => {
    const { ports, back } = setup(
      { tx: [2, 3, 4], refuse_parallel: true, ...back_options },
      { chosen_target: 2, chosen_tx: [2, 3, 4] },
    );
    const write = back.handlers.prepare_upgrade;
    back.handlers.prepare_upgrade = (args) => {
      if (line && !args.parallel && args.target === 3) throw '写入被拒绝';
      return write(args);
    };
    const s = await run(ports, 2_000_000);
    expect(writes(ports).map((a) => [a.target, a.parallel])).toEqual([
      [2, true],
      [2, false],
      [3, false],
      [4, false],
    ]);
    expect(states(s)).toEqual({ 2: 'success 补救成功', 3: chip, 4: 'success 补救成功' });
    if (line) expect(ports.lines).toContain(line);
    expect(s.upgrade_phase).toBe('failed');
    expect(s.device_progress).toMatchObject({ phase: 'failed', percent: 99, message: 'TX1, TX2, TX3 升级确认超时' });
    expect(ports.lines).toContain(
      'RX 转发 TX1, TX2, TX3：等待目标确认超时或部分失败，success=TX1,TX3 failed=TX2 target_online=1，请导出诊断信息或重新扫描确认。',
    );
  });

  it('rescues the TX the receiver marked failed first, then the one still pending', async () => {
    const { ports } = setup(
      { tx: [2, 3, 4], fail_map: [3], never_online: [4] },
      { chosen_target: 2, chosen_tx: [2, 3, 4] },
    );
    const s = await run(ports, 2_000_000);
    expect(writes(ports).map((a) => [a.target, a.parallel])).toEqual([
      [2, true],
      [3, false],
      [4, false],
    ]);
    expect(writes(ports)[0].targetMap).toBe(7);
    expect(states(s)).toEqual({ 2: 'success 升级完成', 3: 'success 补救成功', 4: 'success 补救成功' });
    expect(ports.lines).toContain('并行升级部分目标未确认，开始自动单独补救：TX2, TX3。');
    expect(s.upgrade_phase).toBe('success');
  });

  it('writes only the first target of a charge case and waits on the case directly', async () => {
    const { ports } = setup({ hub: BOX, tx: [2] }, { chosen_target: 2, chosen_tx: [2] });
    const s = await run(ports);
    expect(writes(ports)).toMatchObject([{ path: 'box-path', target: 2, targetMap: 1, parallel: false }]);
    expect(names(ports.calls, 'get_upgrade_state')).toEqual([]);
    expect(s.upgrade_phase).toBe('success');
    expect(s.device_progress.message).toBe('升级成功');
  });

  it('ends as a failure with the write error when a direct write fails', async () => {
    const { ports, back } = setup();
    back.handlers.prepare_upgrade = () => {
      throw '读取当前设备版本失败：timeout';
    };
    const s = await run(ports);
    expect(s.upgrade_phase).toBe('failed');
    expect(s.device_progress).toMatchObject({ phase: 'failed', message: '升级失败' });
    expect(ports.lines).toContain('升级失败：读取当前设备版本失败：timeout。请重新连接设备后重试。');
  });

  describe('beside a TX on USB, while the receiver restarts', () => {
    // A receiver written directly leaves USB for `reboot_ms`; the TX stays listed.
    function beside_tx(reboot_ms) {
      const { ports } = setup({ usb: [USB_TX], reboot_ms }, { interfaces: [RX, USB_TX] });
      const stop = start_firmware_checks(ports);
      const selected_during_run = new Set();
      ports.store.subscribe((s) => {
        if (upgrade_busy(s)) selected_during_run.add(derive(s).selected?.id);
      });
      return { ports, stop, selected_during_run };
    }
    const listed = (ports) => ports.store.get().interfaces.map((d) => d.id);

    it('the run\'s receiver stays the selected device, scans of the page included, and the run confirms it', async () => {
      const { ports, stop, selected_during_run } = beside_tx(20000);
      const done = start_upgrade(ports);
      await vi.advanceTimersByTimeAsync(5000);
      expect(ports.store.get().upgrade_phase).toBe('applying');
      expect(listed(ports)).toEqual(['tx']);
      await refresh_device_list(ports, true);
      expect(ports.store.get().selected_id).toBe('rx');
      expect(derive(ports.store.get()).upgrade.versionLabel).toEqual({ version: '1.0.0' });
      await vi.advanceTimersByTimeAsync(60000);
      await done;
      expect([...selected_during_run]).toEqual(['rx']);
      expect(ports.store.get()).toMatchObject({ upgrade_phase: 'success', firmware_path: '/fw/rx.fw' });
      expect(derive(ports.store.get()).selected.id).toBe('rx');
      stop();
    });

    it('a receiver that is still away at the verdict leaves its warning on the page, and the TX is selected after the run', async () => {
      const { ports, stop, selected_during_run } = beside_tx(400000);
      const s = await run(ports, 200000);
      expect([...selected_during_run]).toEqual(['rx']);
      expect(s.upgrade_phase).toBe('warning');
      expect(s.upgrade_warning).toMatch(/^固件已传输并由设备确认接收，但等待期间未重新识别到设备/);
      expect(s.firmware_path).toBe('/fw/rx.fw');
      expect(derive(s).selected.id).toBe('tx');
      await vi.advanceTimersByTimeAsync(30000);
      expect(ports.store.get()).toMatchObject({ upgrade_phase: 'warning', firmware_path: '/fw/rx.fw' });
      stop();
    });

    it('a sign-out during the wait is refused, so the run\'s reads confirm the new version', async () => {
      const { ports, stop } = beside_tx(20000);
      const done = start_upgrade(ports);
      await vi.advanceTimersByTimeAsync(5000);
      sign_out({ ...ports, credentials: { remove: async () => {} } });
      expect(ports.store.get()).toMatchObject({ signed_in: true, upgrade_phase: 'applying' });
      await vi.advanceTimersByTimeAsync(60000);
      await done;
      expect(ports.store.get().upgrade_phase).toBe('success');
      expect(ports.lines.some((l) => l.startsWith('设备已重新连接，升级完成，当前版本 1.2.0'))).toBe(true);
      expect(ports.lines).not.toContain('设备已重新连接，但暂时没有读到可确认的新版本；请点击重新扫描确认。');
      stop();
    });
  });

  describe('with a silent check in flight at the start', () => {
    const online = { upgrade_mode: 'online', firmware_path: '', firmware_summary: null };
    const offer = upgrade_backend().handlers.check_firmware_update({ target: 'rx' });

    it.each([
      ['local', {}, ['idle', 'upgrading', 'applying', 'success']],
      ['online', { ...online, firmware_cache: { 'rx|target:1': offer } }, ['idle', 'checking', 'downloading', 'ready', 'upgrading', 'applying', 'success']],
    ])('its answer leaves the phase of a %s run alone', async (_, state, expected) => {
      const { ports, back } = setup({}, state);
      slow_checks(back, 3000);
      const seen = phases_of(ports);
      const check = check_device_firmware(ports, RX, { silent: true });
      const s = await run(ports);
      expect(await check).toMatchObject({ updateAvailable: true });
      expect(seen).toEqual(expected);
      expect(s.device_progress).toMatchObject({ phase: 'success', message: '升级成功' });
    });

    it('an online run without a result takes the answer of the check of the same target', async () => {
      const { ports, back } = setup({}, online);
      slow_checks(back, 3000);
      check_device_firmware(ports, RX, { silent: true });
      const s = await run(ports);
      expect(names(ports.calls, 'check_firmware_update')).toHaveLength(1);
      expect(ports.lines).not.toContain('没有可用的在线固件');
      expect(writes(ports)).toMatchObject([{ firmwarePath: '/cache/fw.rq52fw', target: 1 }]);
      expect(s.upgrade_phase).toBe('success');
    });

    it('checks again, visibly, when the check it waited for failed', async () => {
      const { ports, back } = setup({}, online);
      let answers = 0;
      back.handlers.check_firmware_update = () =>
        new Promise((_, reject) => setTimeout(() => reject(`无法连接固件更新服务器 ${++answers}`), 3000));
      check_device_firmware(ports, RX, { silent: true });
      const s = await run(ports);
      expect(names(ports.calls, 'check_firmware_update')).toHaveLength(2);
      expect(ports.lines).toContain('固件更新检查失败：无法连接固件更新服务器 2');
      expect(ports.lines).toContain('没有可用的在线固件');
      expect(s).toMatchObject({ upgrade_phase: 'idle', busy: false });
      expect(names(ports.calls, 'download_firmware_update')).toEqual([]);
    });
  });

  describe('cancel', () => {
    const online = { upgrade_mode: 'online', firmware_path: '', firmware_summary: null };

    it('during the download asks the back end to stop once and ends with 已取消固件下载', async () => {
      const { ports } = setup({ download: 'hang' }, online);
      const done = start_upgrade(ports);
      await vi.advanceTimersByTimeAsync(5000);
      expect(ports.store.get().upgrade_phase).toBe('downloading');
      const first = cancel_upgrade(ports);
      expect(ports.store.get().upgrade_progress.message).toBe('正在取消');
      expect(ports.store.get().download_progress.message).toBe('正在取消');
      await cancel_upgrade(ports);
      await first;
      await vi.advanceTimersByTimeAsync(1000);
      await done;
      const s = ports.store.get();
      expect(names(ports.calls, 'cancel_firmware_update').map((c) => c.args)).toEqual([{ requestId: s.upgrade_request_id }]);
      expect(s).toMatchObject({ upgrade_phase: 'idle', upgrade_progress: null, download_progress: null, busy: false });
      expect(ports.lines).toContain('已取消固件下载');
      expect(names(ports.calls, 'prepare_upgrade')).toEqual([]);
    });

    it('noticed after the check ends with 已取消升级', async () => {
      const { ports, back } = setup({}, online);
      const check = back.handlers.check_firmware_update;
      back.handlers.check_firmware_update = (args) => new Promise((r) => setTimeout(() => r(check(args)), 3000));
      const done = start_upgrade(ports);
      await vi.advanceTimersByTimeAsync(1000);
      expect(ports.store.get().upgrade_phase).toBe('checking');
      await cancel_upgrade(ports);
      await vi.advanceTimersByTimeAsync(5000);
      await done;
      expect(ports.store.get().upgrade_phase).toBe('idle');
      expect(ports.lines).toContain('已取消升级');
      expect(ports.lines).not.toContain('已取消固件下载');
      expect(names(ports.calls, 'cancel_firmware_update')).toEqual([]);
      expect(names(ports.calls, 'download_firmware_update')).toEqual([]);
      expect(names(ports.calls, 'prepare_upgrade')).toEqual([]);
    });

    it('by a sign-out while the run checks: the late answer is dropped and nothing is downloaded or written', async () => {
      const { ports, back } = setup({}, online);
      slow_checks(back, 3000);
      const done = start_upgrade(ports);
      await vi.advanceTimersByTimeAsync(1000);
      sign_out({ ...ports, credentials: { remove: async () => {} } });
      await vi.advanceTimersByTimeAsync(5000);
      await done;
      expect(ports.store.get()).toMatchObject({ signed_in: false, upgrade_phase: 'idle', busy: false, firmware_cache: {} });
      expect(ports.lines).toContain('已取消升级');
      expect(ports.lines.some((l) => l.startsWith('找到 RX 固件'))).toBe(false);
      expect(names(ports.calls, 'check_firmware_update')).toHaveLength(1);
      expect(names(ports.calls, 'download_firmware_update')).toEqual([]);
      expect(names(ports.calls, 'prepare_upgrade')).toEqual([]);
    });
  });

  it('stores progress of the current request only', () => {
    const { ports } = setup({}, { upgrade_request_id: 'upgrade-1-aaaaaa' });
    on_upgrade_progress(ports, { requestId: 'upgrade-0-zzzzzz', phase: 'upgrading', percent: 50, message: 'old' });
    expect(ports.store.get().device_progress).toBeNull();
    on_upgrade_progress(ports, { requestId: 'upgrade-1-aaaaaa', phase: 'upgrading', percent: 100.6, message: 'now' });
    expect(ports.store.get().device_progress).toMatchObject({ percent: 100, message: 'now' });
    expect(ports.store.get().upgrade_progress).toMatchObject({ percent: 100, message: 'now' });
  });

  it('listens to the progress event once per page and stops on the returned function', async () => {
    const { ports } = setup({}, { upgrade_request_id: 'upgrade-1-aaaaaa' });
    const handlers = new Set();
    const listen = vi.fn(async (name, handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    });
    const stop = register_upgrade_progress(ports, listen);
    expect(register_upgrade_progress(ports, listen)).toBe(stop);
    await Promise.resolve();
    expect(listen).toHaveBeenCalledTimes(1);
    expect(listen.mock.calls[0][0]).toBe('firmware-upgrade-progress');
    for (const h of handlers) h({ requestId: 'upgrade-1-aaaaaa', phase: 'downloading', percent: -3, message: 'x' });
    expect(ports.store.get().download_progress).toMatchObject({ percent: 0, message: 'x' });
    stop();
    expect(handlers.size).toBe(0);
  });

  it('refuses a cancel once the write has begun', async () => {
    const { ports } = setup({}, { upgrade_request_id: 'upgrade-1-aaaaaa', upgrade_phase: 'upgrading' });
    await cancel_upgrade(ports);
    expect(ports.store.get()).toMatchObject({ upgrade_cancel: false, upgrade_cancel_requested: false });
    expect(ports.lines).toEqual([]);
  });
});
