import { afterEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { UpgradePage } from './upgrade_page.jsx';
import { ShellFrame } from './shell.jsx';
import { LocaleContext } from '../i18n/locale_context.js';
import { derive, initial_page_state } from '../flows/page_state.js';
import { connection_summary } from '../logic/device_model.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'R123', serial: 'RX0001', protocolOk: true, usagePage: 0xff00 };
const tx = { id: 'tx', path: 'tx-path', source: 'TX USB', physicalId: 'T456', serial: 'TX0002', protocolOk: true, usagePage: 0xff00 };
const box = { id: 'box', path: 'box-path', source: 'BOX USB', physicalId: 'B789', serial: 'BX0003', protocolOk: true, usagePage: 0xff00 };
const node = (target, online = true) => ({ target, present: online, online });

let root;
afterEach(() => {
  if (root) render(null, root);
  root = null;
});

function page(change = {}) {
  const calls = [];
  const record = (name) => (...args) => calls.push([name, ...args]);
  const actions = {
    upgrade: Object.fromEntries(
      ['choose_local', 'start', 'cancel', 'set_mode', 'set_force', 'toggle_target', 'select_all_tx'].map(
        (n) => [n, record(n)],
      ),
    ),
    serial: Object.fromEntries(['toggle_mode', 'scan', 'choose_port', 'start', 'select_device'].map((n) => [n, record(n)])),
    export_diagnostics: record('export_diagnostics'),
  };
  const state = { ...initial_page_state(), signed_in: true, page: 'upgrade', ...change };
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<UpgradePage state={state} derived={derive(state)} actions={actions} />, root));
  const text = (sel) => [...root.querySelectorAll(sel)].map((e) => e.textContent);
  const button = (label) => [...root.querySelectorAll('button')].find((b) => b.textContent === label);
  const row = (label) => [...root.querySelectorAll('.info-row')].find((r) => r.firstChild.textContent === label)?.lastChild.textContent;
  return { root, calls, text, button, row };
}

describe('serial state of the upgrade page', () => {
  const entry = { port: '/dev/ttyS3', system_name: 'PCI', isConsole: false, label: null, version: null, sn: null };

  test('an unrecognised port can be chosen and upgraded: serial rows, note, and no target selector', () => {
    const p = page({
      upgrade_mode: 'local', serial_mode: true, serial_ports: [entry], serial_port: '/dev/ttyS3', firmware_path: '/fw/rx.fw',
      firmware_summary: { payloadEmbedded: true, versionName: '2.2.0', inputKind: 'fw' },
    });
    expect(p.row('当前设备版本')).toBe('串口 /dev/ttyS3（未识别设备，可尝试升级）');
    expect(p.row('版本校验')).toBe('无法确认（串口设备版本未知，可直接升级）');
    expect(p.text('.serial-upgrade-block')[0]).toContain('当前通过串口 /dev/ttyS3 升级');
    expect(p.root.querySelector('.target-selector')).toBe(null);
    expect(p.text('.serial-port-select option')).toEqual(['选择串口…', '/dev/ttyS3（PCI）']);
    const start = p.button('开始升级');
    expect(start.disabled).toBe(false);
    act(() => start.click());
    expect(p.calls).toEqual([['start']]);
  });

  test.each([
    [{ ...entry, isConsole: true, version: '2.1.0', label: 'RX 2.1.0' }, '2.1.0', '2.1.0（串口 /dev/ttyS3 读取）', '版本相同（2.1.0，可重刷）'],
    [{ ...entry, isConsole: true, version: '2.1.0', label: 'RX 2.1.0' }, '2.2.0', '2.1.0（串口 /dev/ttyS3 读取）', '版本不同（2.1.0 → 2.2.0）'],
    [{ ...entry, isConsole: true }, null, '串口 /dev/ttyS3（旧固件，版本未知）', '等待选择固件'],
  ])('rows of a console %#', (port_entry, name, version_row, check_row) => {
    const p = page({
      upgrade_mode: 'local', serial_mode: true, serial_ports: [port_entry], serial_port: '/dev/ttyS3',
      firmware_summary: name ? { payloadEmbedded: true, versionName: name } : null,
    });
    expect(p.row('当前设备版本')).toBe(version_row);
    expect(p.row('版本校验')).toBe(check_row);
  });

  test('a serial run without a seen reboot shows the serial warning and asks for a rescan', () => {
    const p = page({ upgrade_mode: 'local', serial_mode: true, serial_ports: [entry], serial_port: '/dev/ttyS3', upgrade_phase: 'warning', firmware_path: 'C:\\fw\\rx.fw' });
    expect(p.text('.upgrade-callout p')).toEqual(['固件已通过串口传输，但安装结果待确认；请查看日志与设备屏幕，必要时重新扫描串口。']);
    expect(p.row('完成状态')).toBe('请重新扫描确认');
    expect(p.row('固件文件')).toBe('rx.fw');
    act(() => p.button('导出诊断信息').click());
    expect(p.calls).toEqual([['export_diagnostics']]);
  });

  test('serial controls: offered without devices or in advanced mode, never beside one device outside it', () => {
    expect(page({ serial_mode: true, serial_scanning: true }).text('.serial-port-select option')).toEqual(['正在识别串口设备…']);
    expect(page({ serial_mode: true }).text('.serial-port-select option')).toEqual(['未发现串口']);
    expect(page({ serial_mode: true, serial_scanning: true }).button('扫描中…').disabled).toBe(true);
    expect(page({ interfaces: [rx] }).button('串口升级')).toBe(undefined);
    expect(page({ interfaces: [rx], advanced: true }).button('串口升级')).not.toBe(undefined);
    expect(page({ interfaces: [rx, tx] }).button('串口升级')).toBe(undefined);
  });
});

describe('targets and panels', () => {
  test('a receiver with two online TX: select-all, and chips that carry each state', () => {
    const p = page({
      interfaces: [rx], tree_cache: { rx: [node(1), node(2), node(3), node(4, false)] }, chosen_target: 2, chosen_tx: [2, 3],
      multi_target_states: {
        2: { target: 2, status: 'success', message: '升级完成', currentVersion: 'V1.2.3' },
        3: { target: 3, status: 'success', message: '补救成功', currentVersion: null },
      },
      info_cache: { 'rx|target:3': { versionName: 'V1.2.2' } },
    });
    expect(p.text('.target-selector .selector-buttons button')).toEqual(['RX', 'TX1', 'TX2', '全选在线 TX']);
    expect(p.button('全选在线 TX').className).toContain('active');
    expect([...p.root.querySelectorAll('.target-status')].map((c) => [c.className, c.textContent])).toEqual([
      ['target-status success', 'TX1V1.2.3升级完成'],
      ['target-status success', 'TX2V1.2.2补救成功'],
    ]);
    act(() => p.button('TX2').click());
    expect(p.calls).toEqual([['toggle_target', 3]]);
    expect(p.row('目标设备')).toBe('TX1, TX2');
  });

  test('a receiver without TX says so; chips of unchosen targets read "未选择"', () => {
    expect(page({ interfaces: [rx], tree_cache: { rx: [node(1)] } }).text('.target-selector .muted')).toEqual(['未发现在线 TX']);
    const p = page({ interfaces: [rx], tree_cache: { rx: [node(2), node(3)] } });
    expect(p.text('.target-status small')).toEqual(['未选择', '未选择']);
    expect(p.text('.target-status span')).toEqual(['等待版本', '等待版本']);
    // The words of a chip without a version are the page's own: not held back from translation.
    expect([...p.root.querySelectorAll('.target-status span')].every((s) => s.closest('[translate="no"]') === null)).toBe(true);
  });

  test.each([
    ['no result', null, '检查并升级', false],
    ['a result without package', { latestVersion: '1.2.0', updateAvailable: true, package: null }, '开始升级', true],
    ['an update', { latestVersion: '1.3.0', updateAvailable: true, package: { size: 2048 } }, '开始升级', false],
    ['the installed version', { latestVersion: 'v1.2.0', updateAvailable: false, package: { size: 1 } }, '已是最新', true],
  ])('the online button with %s', (_, update, label, disabled) => {
    const p = page({
      interfaces: [tx], info_cache: { 'tx|target:2': { versionName: 'V1.2.0' } },
      firmware_cache: update ? { 'tx|target:2': update } : {},
    });
    const button = p.root.querySelector('.online-panel .upgrade-actions button');
    expect([button.textContent, button.disabled]).toEqual([label, disabled]);
  });

  test.each([
    ['both TX run it', { 'rx|target:2': { versionName: 'V1.2.0' }, 'rx|target:3': { versionName: 'v1.2.0' } }, '已是最新', true],
    ['TX2 is not read yet', { 'rx|target:2': { versionName: 'V1.2.0' } }, '开始升级', false],
    ['TX1 is not read yet', { 'rx|target:3': { versionName: 'V1.2.0' } }, '开始升级', false],
  ])('two TX selected and the latest version: %s', (_, info_cache, label, disabled) => {
    const p = page({
      interfaces: [rx], tree_cache: { rx: [node(1), node(2), node(3)] }, chosen_target: 2, chosen_tx: [2, 3], info_cache,
      firmware_cache: { 'rx|target:2': { latestVersion: 'V1.2.0', updateAvailable: true, package: { size: 2048 } } },
    });
    const button = p.root.querySelector('.online-panel .upgrade-actions button');
    expect([button.textContent, button.disabled]).toEqual([label, disabled]);
  });

  test('a file without USB data: no force row, the verdict says so and the start stays off', () => {
    const p = page({
      upgrade_mode: 'local', interfaces: [tx], firmware_path: '/fw/x.bin', info_cache: { 'tx|target:2': { versionName: 'V1.0.0' } },
      firmware_summary: { payloadEmbedded: false, versionName: 'V2.0.0', inputKind: 'bin' },
    });
    expect(p.row('版本校验')).toBe('缺少 USB 升级数据，请选择 ota_upd.bin');
    expect(p.row('固件包来源')).toBe('AOTA 升级数据');
    expect(p.root.querySelector('.force-row')).toBe(null);
    expect(p.text('.local-panel .callout.error')).toHaveLength(1);
    expect(p.button('开始升级').disabled).toBe(true);
  });

  test('a same-version file needs the force box before the start', () => {
    const base = {
      upgrade_mode: 'local', interfaces: [tx], firmware_path: '/fw/tx.fw', info_cache: { 'tx|target:2': { versionName: 'V1.0.0' } },
      firmware_summary: { payloadEmbedded: true, versionName: '1.0.0', inputKind: 'fw' },
    };
    const p = page(base);
    expect(p.row('版本校验')).toBe('已是当前版本');
    expect(p.button('开始升级').disabled).toBe(true);
    const box = p.root.querySelector('.force-row input');
    act(() => box.click());
    expect(p.calls).toEqual([['set_force', true]]);
    expect(page({ ...base, force: true }).button('开始升级').disabled).toBe(false);
  });

  test('the side panel: download bar online only, cancel while downloading, outcome rows on success', () => {
    const download = { requestId: 'r', phase: 'downloading', percent: 42.5, message: '正在下载固件' };
    const running = { interfaces: [tx], busy: true, upgrade_phase: 'downloading', upgrade_request_id: 'r', upgrade_progress: download, download_progress: download };
    const online = page(running);
    expect(online.text('.upgrade-progress')).toEqual(['下载固件43%正在下载固件']);
    act(() => online.button('取消').click());
    expect(online.calls).toEqual([['cancel']]);
    expect(page({ ...running, upgrade_cancel_requested: true }).button('正在取消').disabled).toBe(true);
    expect(page({ ...running, upgrade_mode: 'local' }).text('.upgrade-progress')).toEqual(['升级进度43%正在下载固件']);

    const done = page({ interfaces: [tx], upgrade_phase: 'success', firmware_path: '/cache/tx-1.3.0.fw', info_cache: { 'tx|target:2': { versionName: 'V1.3.0' } } });
    expect(done.text('.upgrade-aside h4')).toEqual(['升级完成']);
    expect(done.text('.upgrade-progress')).toEqual([]);
    expect([done.row('固件文件'), done.row('完成状态')]).toEqual(['tx-1.3.0.fw', '设备已重连并确认']);
    expect(done.text('.upgrade-aside-note')).toEqual(['设备已恢复，可以继续使用。']);
  });

  test('while the run\'s receiver restarts off USB beside a TX, the page and the toolbar still name the receiver', () => {
    const applying = {
      upgrade_mode: 'local', interfaces: [tx], selected_id: 'rx', run_device: rx, busy: true, upgrade_phase: 'applying',
      upgrade_request_id: 'r', firmware_path: '/fw/ota_upd.bin', firmware_summary: { payloadEmbedded: true, versionName: 'V1.2.3', inputKind: 'bin' },
      info_cache: { rx: { versionName: 'V1.1.0' }, 'rx|target:1': { versionName: 'V1.1.0' }, 'tx|target:2': { versionName: 'V2.0.2' } },
    };
    const p = page(applying);
    expect([p.row('当前设备版本'), p.row('版本校验')]).toEqual(['V1.1.0', '可升级']);
    expect(p.root.querySelector('.force-row')).toBe(null);
    expect(p.text('.upgrade-aside h4')).toEqual(['正在应用更新']);
    const d = derive({ ...initial_page_state(), ...applying });
    expect(connection_summary(d.physical, {}, {}, d.selected)).toBe('Varnel Corvo Prime RX · RX 接收器');
    // Outside a run the selection falls back to the device listed.
    const after = derive({ ...initial_page_state(), ...applying, busy: false, upgrade_phase: 'warning' });
    expect(after.selected.id).toBe('tx');
  });

  test('while the run\'s receiver restarts beside two other devices, the device row and the toolbar keep naming it', () => {
    const applying = {
      upgrade_mode: 'local', interfaces: [tx, box], selected_id: 'rx', run_device: rx, busy: true, upgrade_phase: 'applying',
      upgrade_request_id: 'r', firmware_path: '/fw/rx.fw',
    };
    const p = page(applying);
    const buttons = [...p.root.querySelectorAll('.device-selector .selector-buttons button')];
    expect(buttons.map((b) => [b.textContent, b.className])).toEqual([
      ['RX 0001 #R123正在重启', 'active restarting'],
      ['TX 0002 #T456', ''],
      ['BOX 0003 #B789', ''],
    ]);
    expect(buttons.every((b) => b.disabled)).toBe(true);
    const toolbar = (state) => {
      const shell = document.createElement('div');
      const noop = new Proxy({}, { get: () => () => {} });
      act(() => render(<ShellFrame state={state} derived={derive(state)} locale="zh-CN" actions={noop} />, shell));
      const text = shell.querySelector('.toolbar small').textContent;
      render(null, shell);
      return text;
    };
    const state = { ...initial_page_state(), signed_in: true, page: 'upgrade', ...applying };
    expect(toolbar(state)).toBe('正在重启：RX 0001 · 已连接 2 个设备：TX 0002、BOX 0003');
    expect(toolbar({ ...state, interfaces: [] })).toBe('正在重启：RX 0001');
    // Once the receiver is listed again it is one device among the others.
    expect(toolbar({ ...state, interfaces: [rx, tx, box] })).toMatch(/^已连接 3 个设备：/);
    // The run over, the row and the toolbar show what is connected.
    const ended = page({ ...applying, busy: false, upgrade_phase: 'success' });
    expect(ended.text('.device-selector .selector-buttons button')).toEqual(['TX 0002 #T456', 'BOX 0003 #B789']);
  });

  test.each(['online', 'local'])('with no device connected the %s panel reads the version as not connected', (mode) => {
    const row = mode === 'online' ? '当前版本' : '当前设备版本';
    expect(page({ upgrade_mode: mode }).row(row)).toBe('未连接');
    const reading = page({ upgrade_mode: mode, interfaces: [rx], selected_id: 'rx' });
    expect(reading.row(row)).toBe('正在读取版本');
  });

  test('a failed run closes with the error callout; a USB warning shows its own text or the default', () => {
    expect(page({ upgrade_phase: 'failed' }).text('.upgrade-callout p')).toEqual([
      '升级未完成。请重新连接设备后重试；如果多次失败，请导出诊断信息并联系售后。',
    ]);
    expect(page({ interfaces: [tx], upgrade_phase: 'warning' }).text('.upgrade-callout p')).toEqual([
      '固件已写入并重连，但设备版本与所选固件不一致；请重新扫描或导出诊断信息确认。',
    ]);
    expect(page({ interfaces: [tx], upgrade_phase: 'warning', upgrade_warning: '设备已重连，但暂未读到可确认的版本信息；请点击重新扫描确认。' })
      .text('.upgrade-callout p')).toEqual(['设备已重连，但暂未读到可确认的版本信息；请点击重新扫描确认。']);
  });
});

// What the page says is drawn as the page's words wherever it stands; what
// devices and files gave is drawn as it came.
describe('page words and values', () => {
  const in_value = (el) => el.closest('[translate="no"]') !== null;
  const row_value = (p, label) => [...p.root.querySelectorAll('.info-row')].find((r) => r.firstChild.textContent === label)?.lastChild;

  test('a count of TX targets has a label of its own and is drawn in the page\'s words, never as a version', () => {
    const p = page({
      interfaces: [rx], selected_id: 'rx', tree_cache: { rx: [node(1), node(2), node(3)] }, chosen_tx: [2, 3],
      info_cache: { 'rx|target:2': { versionName: 'V1.0.0' } },
    });
    expect(p.row('当前版本')).toBe(undefined);
    expect(p.row('升级目标')).toBe('2 个 TX 目标');
    expect(in_value(row_value(p, '升级目标'))).toBe(false);
    expect(in_value(row_value(p, '目标设备'))).toBe(true);
  });

  test('a version is data; the words of a TX that has not reported are the page\'s', () => {
    const p = page({ interfaces: [rx], selected_id: 'rx', tree_cache: { rx: [node(1), node(2)] }, chosen_target: 2, info_cache: {} });
    expect(p.row('当前版本')).toBe('等待 TX 上报');
    expect(in_value(row_value(p, '当前版本'))).toBe(false);
    const q = page({ interfaces: [rx], selected_id: 'rx', info_cache: { 'rx|target:1': { versionName: 'V2.0.0' } } });
    expect(in_value(row_value(q, '当前版本'))).toBe(true);
  });

  test('the target names of a charge case and of a local target are the page\'s words', () => {
    const p = page({ interfaces: [box], selected_id: 'box', tree_cache: { box: [node(2)] } });
    const buttons = [...p.root.querySelectorAll('.target-selector .selector-buttons button')];
    expect(buttons.map((b) => b.textContent)).toContain('充电盒');
    expect(buttons.every((b) => !in_value(b.firstChild))).toBe(true);
    expect(p.row('目标设备')).toBe('充电盒');
  });

  test('the target list is joined as the locale joins a list', () => {
    const state = {
      ...initial_page_state(), signed_in: true, page: 'upgrade', interfaces: [rx], selected_id: 'rx',
      tree_cache: { rx: [node(1), node(2), node(3)] }, chosen_tx: [2, 3],
    };
    root = document.createElement('div');
    document.body.appendChild(root);
    act(() => render(<LocaleContext.Provider value="ja-JP"><UpgradePage state={state} derived={derive(state)} actions={{}} /></LocaleContext.Provider>, root));
    const value = [...root.querySelectorAll('.info-row')].find((r) => r.firstChild.textContent === '目标设备').lastChild;
    expect(value.textContent).toBe('TX1、TX2');
  });
});

describe('the side panel names what its panel offers', () => {
  const offer = { latestVersion: '1.3.0', updateAvailable: true, package: { url: 'https://downloads.example/fw/rx_1.3.0.fw?sig=1', size: 1000 } };

  test('the online panel names the manifest\'s file, the local panel the file picked', () => {
    const online = page({ interfaces: [rx], selected_id: 'rx', firmware_cache: { 'rx|target:1': offer } });
    expect(online.text('.upgrade-aside-file')).toEqual(['rx_1.3.0.fw']);
    const local = page({ upgrade_mode: 'local', interfaces: [rx], selected_id: 'rx', firmware_path: '/home/用户/固件/TX1 设置/固件升级包_v1.2.bin' });
    expect(local.text('.upgrade-aside-file')).toEqual(['固件升级包_v1.2.bin']);
  });

  test('during a one-by-one retry the title names the target retried', () => {
    const p = page({
      interfaces: [rx], selected_id: 'rx', tree_cache: { rx: [node(1), node(2)] }, chosen_tx: [2, 3],
      upgrade_phase: 'applying', upgrade_run_targets: [3],
    });
    expect(p.text('.upgrade-aside h4')).toEqual(['等待 TX2']);
  });
});
