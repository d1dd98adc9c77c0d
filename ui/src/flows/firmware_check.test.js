import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  check_device_firmware,
  choose_local_firmware,
  download_and_inspect_firmware,
  select_by_flow,
  start_firmware_checks,
  switch_upgrade_mode,
  toggle_upgrade_target,
} from './firmware_check.js';
import { sign_out } from './account.js';
import { names, scripted_ports } from '../../test_support/test_ports.js';
import { FILE_SUMMARY, RX, upgrade_backend } from '../../test_support/test_upgrade_backend.js';

const ID = 'upgrade-1-aaaaaa';
const RX2 = { ...RX, id: 'rx2', path: 'rx2-path', serial: 'RX0002', physicalId: 'RXQ' };

function setup(back_options = {}, state = {}) {
  const back = upgrade_backend({ tx: [2], ...back_options });
  const ports = scripted_ports(back.handlers, {
    interfaces: [RX],
    selected_id: RX.id,
    info_cache: { rx: { versionName: '1.0.0' }, 'rx|target:1': { versionName: '1.0.0' } },
    tree_cache: { rx: [{ target: 1, present: true, online: true }, { target: 2, present: true, online: true }] },
    upgrade_request_id: ID,
    ...state,
  });
  return { ports, back };
}

describe('firmware check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs one of two identical checks; the second returns nothing and logs nothing', async () => {
    const { ports } = setup();
    const [a, b] = await Promise.all([
      check_device_firmware(ports, RX, {}),
      check_device_firmware(ports, RX, {}),
    ]);
    expect(a).toMatchObject({ latestVersion: '1.2.0', updateAvailable: true });
    expect(b).toBeNull();
    expect(names(ports.calls, 'check_firmware_update').map((c) => c.args)).toEqual([
      { sourceUrl: ports.store.get().firmware_source_url, target: 'rx', currentVersion: '1.0.0' },
    ]);
    expect(ports.lines).toEqual(['找到 RX 固件 1.2.0']);
    expect(ports.store.get().firmware_cache['rx|target:1']).toBe(a);
    expect(ports.store.get().upgrade_phase).toBe('ready');
  });

  it.each(['success', 'warning', 'failed'])('a silent check leaves the phase %s and logs only a change', async (phase) => {
    const { ports } = setup({}, { upgrade_phase: phase });
    await check_device_firmware(ports, RX, { silent: true });
    await check_device_firmware(ports, RX, { silent: true });
    expect(ports.store.get().upgrade_phase).toBe(phase);
    expect(ports.lines).toEqual(['找到 RX 固件 1.2.0']);
  });

  it('reports a failing visible check and keeps a silent one quiet', async () => {
    const { ports, back } = setup();
    back.handlers.check_firmware_update = () => {
      throw '无法连接固件更新服务器，请检查网络后重试';
    };
    expect(await check_device_firmware(ports, RX, { silent: true })).toBeNull();
    expect(ports.store.get().upgrade_phase).toBe('idle');
    expect(ports.lines).toEqual([]);
    await check_device_firmware(ports, RX, {});
    expect(ports.store.get().upgrade_phase).toBe('failed');
    expect(ports.lines).toEqual(['固件更新检查失败：无法连接固件更新服务器，请检查网络后重试']);
  });

  it.each([
    ['an offer', (answer) => answer],
    ['a failure', () => Promise.reject('无法连接固件更新服务器，请检查网络后重试')],
  ])('drops %s that comes after a sign-out: nothing is stored, logged or offered at the next sign-in', async (_, answer) => {
    const { ports, back } = setup();
    const check = back.handlers.check_firmware_update;
    back.handlers.check_firmware_update = (args) =>
      new Promise((resolve) => setTimeout(() => resolve(answer(check(args))), 5000));
    const visible = check_device_firmware(ports, RX, {});
    await vi.advanceTimersByTimeAsync(1000);
    sign_out({ ...ports, credentials: { remove: async () => {} } });
    // The next sign-in comes before the old check answers.
    ports.store.set({ signed_in: true, interfaces: [RX], selected_id: RX.id });
    await vi.advanceTimersByTimeAsync(5000);
    expect(await visible).toBeNull();
    expect(ports.lines).toEqual([]);
    expect(ports.store.get()).toMatchObject({ firmware_cache: {}, upgrade_phase: 'idle' });
    // The new session's own check runs and answers as usual.
    back.handlers.check_firmware_update = check;
    expect((await check_device_firmware(ports, RX, {}))?.latestVersion).toBe('1.2.0');
    expect(ports.lines).toEqual(['找到 RX 固件 1.2.0']);
  });

  it('checks silently on a key change and every 30000 ms, and holds back while busy', async () => {
    const { ports } = setup();
    ports.store.set((s) => ({ ...s, info_cache: { ...s.info_cache, 'rx|target:2': { versionName: '1.0.0' } } }));
    const stop = start_firmware_checks(ports);
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ports.calls, 'check_firmware_update')).toHaveLength(1);
    ports.store.set({ busy: true }); // not part of the key: no new check
    await vi.advanceTimersByTimeAsync(30000);
    expect(names(ports.calls, 'check_firmware_update')).toHaveLength(1);
    ports.store.set({ busy: false });
    await vi.advanceTimersByTimeAsync(30000);
    expect(names(ports.calls, 'check_firmware_update')).toHaveLength(2);
    ports.store.set({ chosen_target: 2, chosen_tx: [2] }); // another active target: a new key
    await vi.advanceTimersByTimeAsync(0);
    const calls = names(ports.calls, 'check_firmware_update');
    expect(calls).toHaveLength(3);
    expect(calls[2].args.target).toBe('tx');
    stop();
    await vi.advanceTimersByTimeAsync(120000);
    expect(names(ports.calls, 'check_firmware_update')).toHaveLength(3);
  });

  it('keeps the firmware choice when a flow moves the selection, and drops it on the user\'s change', () => {
    const chosen = { firmware_path: '/fw/a.fw', firmware_summary: FILE_SUMMARY, force: true, upgrade_phase: 'ready' };
    const { ports } = setup({}, { interfaces: [RX, RX2], ...chosen, chosen_target: 2, chosen_tx: [2] });
    const stop = start_firmware_checks(ports);
    select_by_flow(ports, RX2);
    expect(ports.store.get()).toMatchObject({ ...chosen, chosen_tx: [2] });
    ports.store.set({ selected_id: RX.id });
    expect(ports.store.get()).toMatchObject({
      firmware_path: '', firmware_summary: null, force: false, upgrade_phase: 'idle', chosen_target: null, chosen_tx: [],
    });
    stop();
  });
});

describe('firmware download and local choice', () => {
  const pkg = { target: 'rx', version: '1.2.0', url: 'https://example.invalid/a', sha256: 'ab', size: 2048 };
  const progress = { requestId: ID, phase: 'downloading', percent: 40, message: '正在下载固件' };

  it.each([
    ['a refused package', { download: 'firmware package must be offered over https' }, {}, 'failed', '固件下载失败', '固件下载失败：firmware package must be offered over https'],
    ['a package without payload', {}, { payloadEmbedded: false }, 'failed', '固件包缺少升级数据', '固件包缺少 USB 升级数据，请选择构建目录中的 ota_upd.bin/ota_temp.bin，或重新发布包含升级数据的固件包'],
    ['a good package', {}, {}, 'ready', '固件准备完成', null],
  ])('%s', async (_, back_options, summary, phase, message, line) => {
    const { ports } = setup({ ...back_options, summary }, { upgrade_progress: progress, download_progress: progress });
    const path = await download_and_inspect_firmware(ports, pkg, 1, ID);
    const s = ports.store.get();
    expect(path).toBe(phase === 'ready' ? '/cache/fw.rq52fw' : null);
    expect(s.upgrade_phase).toBe(phase);
    expect(s.download_progress.message).toBe(message);
    expect(s.upgrade_progress.message).toBe(message);
    if (line) expect(ports.lines).toContain(line);
    expect(names(ports.calls, 'prepare_upgrade')).toEqual([]);
  });

  it('ends a cancelled download as cancelled', async () => {
    const { ports } = setup({ download: 'download cancelled' }, { upgrade_cancel: true, upgrade_phase: 'downloading' });
    expect(await download_and_inspect_firmware(ports, pkg, 1, ID)).toBeNull();
    expect(ports.store.get()).toMatchObject({ upgrade_phase: 'idle', download_progress: null });
    expect(ports.lines).toEqual(['已取消固件下载']);
  });

  it('inspects the chosen file for the active target, and a cancelled dialog changes nothing', async () => {
    const { ports } = setup({ summary: { payloadEmbedded: false } }, { chosen_target: 2, chosen_tx: [2], force: true });
    const answers = [null, '/fw/tx.bin'];
    ports.open_dialog = vi.fn(async () => answers.shift());
    await choose_local_firmware(ports);
    expect(ports.store.get()).toMatchObject({ firmware_path: '', force: true });
    await choose_local_firmware(ports);
    expect(ports.open_dialog.mock.calls[1][0]).toMatchObject({
      title: '选择 RQ52 固件文件',
      filters: [
        { name: 'RX/TX 单文件固件', extensions: ['fw'] },
        { name: 'RX/TX AOTA 升级数据', extensions: ['bin'] },
        { name: 'RQ52 固件包', extensions: ['rq52fw'] },
      ],
    });
    expect(names(ports.calls, 'inspect_firmware').map((c) => c.args)).toEqual([{ firmwarePath: '/fw/tx.bin', target: 2 }]);
    expect(ports.store.get()).toMatchObject({ firmware_path: '/fw/tx.bin', force: false, upgrade_phase: 'failed' });
    expect(ports.lines).toEqual([
      '已选择固件文件：/fw/tx.bin',
      '固件版本：1.2.0，来源：fw_ver.txt',
      '固件包缺少 USB 升级数据，请选择构建目录中的 ota_upd.bin/ota_temp.bin，或使用新版固件包',
    ]);
  });
});

describe('a new choice after a finished run', () => {
  // What the side panel showed at the end of a successful run.
  const done = (phase) => ({
    upgrade_phase: phase,
    firmware_path: '/fw/rx-1.2.3.fw',
    upgrade_progress: { requestId: ID, phase: 'success', percent: 100, message: '升级成功' },
    download_progress: { requestId: ID, phase: 'verifying', percent: 100, message: '固件准备完成' },
    device_progress: { requestId: ID, phase: 'upgrading', percent: 100, message: '写入完成' },
  });
  const bars = (s) => [s.upgrade_progress, s.download_progress, s.device_progress];

  it.each(['success', 'warning', 'failed'])('a file chosen after %s starts with no progress of that run', async (phase) => {
    const { ports } = setup({}, done(phase));
    ports.open_dialog = vi.fn(async () => '/fw/rx-1.2.4.fw');
    await choose_local_firmware(ports);
    expect(ports.store.get().upgrade_phase).toBe('ready');
    expect(bars(ports.store.get())).toEqual([null, null, null]);
  });

  it('a cancelled dialog keeps the finished run on show', async () => {
    const { ports } = setup({}, done('success'));
    ports.open_dialog = vi.fn(async () => null);
    await choose_local_firmware(ports);
    expect(ports.store.get()).toMatchObject(done('success'));
  });

  it('an offer found by a visible check after the verdict starts with no progress; a silent one keeps the verdict', async () => {
    const { ports } = setup({}, done('success'));
    await check_device_firmware(ports, RX, { silent: true });
    expect(ports.store.get()).toMatchObject(done('success'));
    await check_device_firmware(ports, RX, {});
    expect(ports.store.get().upgrade_phase).toBe('ready');
    expect(bars(ports.store.get())).toEqual([null, null, null]);
  });
});

describe('mode and target changes', () => {
  it('are refused while an upgrade runs', () => {
    const { ports } = setup({}, { upgrade_phase: 'upgrading' });
    switch_upgrade_mode(ports, 'local');
    toggle_upgrade_target(ports, 2);
    expect(ports.store.get()).toMatchObject({ upgrade_mode: 'online', chosen_tx: [] });
    expect(ports.lines).toEqual(['升级进行中，暂时不能切换升级方式', '升级进行中，暂时不能切换升级目标']);
  });

  it('reset the run state and the firmware choice', () => {
    const chosen = { firmware_path: '/fw/a.fw', firmware_summary: FILE_SUMMARY, force: true, upgrade_phase: 'success' };
    const { ports } = setup({}, chosen);
    switch_upgrade_mode(ports, 'local');
    expect(ports.store.get()).toMatchObject({ upgrade_mode: 'local', upgrade_request_id: '', firmware_path: '', force: false, upgrade_phase: 'idle' });
    ports.store.set(chosen);
    toggle_upgrade_target(ports, 2);
    expect(ports.store.get()).toMatchObject({ chosen_target: 2, chosen_tx: [2], firmware_path: '', firmware_summary: null, force: false });
  });
});
