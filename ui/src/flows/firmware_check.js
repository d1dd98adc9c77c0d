// The choosing half of the upgrade page: the online firmware check with its
// in-flight keys and cadence, the local file choice, the download and
// inspection of an online package, the mode and target handlers, and what a
// change of the selected device does to the firmware choice.
import {
  device_version_text,
  own_target,
  target_info_key,
  target_kind,
  target_label,
} from '../logic/device_model.js';
import { firmware_version_text, select_all_online_tx, toggle_target } from '../logic/firmware_version.js';
import { device_kind_text } from '../logic/upgrade_targets.js';
import { format_duration, format_size, format_speed } from '../foundation/format.js';
import { is_background_quiet, read_device_info_retrying } from './device_reads.js';
import { derive, upgrade_busy } from './page_state.js';
import { current_session, error_text, is_in_flight, mark_in_flight, session_over, with_entry } from './store.js';
import {
  CLEARED_PROGRESS,
  end_cancelled,
  is_cancelled,
  mark_download_records,
  post_upgrade_progress,
} from './upgrade_state.js';

export const FIRMWARE_CHECK_PERIOD_MS = 30000;

const TERMINAL_PHASES = Object.freeze(['success', 'warning', 'failed']);

/**
 * The folder the file dialog opens in when no firmware path is set, per
 * kind. Empty leaves the choice to the dialog (the user's last folder).
 */
export const FIRMWARE_DEFAULT_FOLDERS = Object.freeze({ rx: '', tx: '', box: '', unknown: '' });

const NO_PAYLOAD_TEXT = '固件包缺少 USB 升级数据，请选择构建目录中的 ota_upd.bin/ota_temp.bin，或使用新版固件包';

const BOX_FILTERS = [
  { name: '充电盒固件', extensions: ['ufw'] },
  { name: 'RQ52 固件包', extensions: ['rq52fw'] },
];
const RXTX_FILTERS = [
  { name: 'RX/TX 单文件固件', extensions: ['fw'] },
  { name: 'RX/TX AOTA 升级数据', extensions: ['bin'] },
  { name: 'RQ52 固件包', extensions: ['rq52fw'] },
];

const KNOWN_TARGETS = new Set([0, 1, 2, 3, 4, 5, 6]);

/** The label of a target: its table label, else the device's kind text. */
export function upgrade_target_label(target, device) {
  return KNOWN_TARGETS.has(target) ? target_label(target) : device_kind_text(device);
}

/** The information cached for a target (the own target also under the device id). */
function cached_target_info(state, device, target) {
  const cached = state.info_cache[target_info_key(device, target)];
  if (cached) return cached;
  return target === own_target(device) ? state.info_cache[device.id] ?? null : null;
}

/**
 * Selects the device an upgrade flow found as the run's device, marked as
 * made by the flow, so the firmware choice is kept.
 */
export function select_by_flow(ports, device) {
  if (!device) return;
  ports.store.set({ selected_id: device.id, run_device: device, selection_by_flow: true });
  ports.store.set({ selection_by_flow: false });
}

/** Runs `work` with every selection change it causes marked as the flow's. */
export async function with_flow_selection(ports, work) {
  ports.store.set({ selection_by_flow: true });
  try {
    return await work();
  } finally {
    ports.store.set({ selection_by_flow: false });
  }
}

/** The checks under way, per store: in-flight key -> promise of the answer. */
const checks_under_way = new WeakMap();

function checks_of(store) {
  let checks = checks_under_way.get(store);
  if (!checks) {
    checks = new Map();
    checks_under_way.set(store, checks);
  }
  return checks;
}

/** What a check of a device's target asks and the in-flight key that keeps it single. */
function check_plan(state, device, target) {
  const kind = target_kind(target, device);
  const key = target_info_key(device, target);
  const cached = cached_target_info(state, device, target);
  const source = state.firmware_source_url;
  const flight = [key, device_version_text(cached) ?? '', source, kind].join('|');
  return { kind, key, cached, source, flight };
}

/**
 * The answer of a check of this device's target that is already under way
 * (a promise of the result or null), or null when none runs.
 */
export function firmware_check_under_way(ports, device, target) {
  if (!device) return null;
  const { flight } = check_plan(ports.store.get(), device, target ?? own_target(device));
  return checks_of(ports.store).get(flight) ?? null;
}

/** One online check of a device's target; the result, or null (refused, in flight or failed). */
export function check_device_firmware(ports, device, options = {}) {
  const silent = Boolean(options.silent);
  const target = options.target ?? own_target(device);
  const kind = target_kind(target, device);
  if (!device || kind === 'unknown') {
    if (!silent) ports.log('请先连接 RX、TX 或充电盒');
    return Promise.resolve(null);
  }
  const plan = check_plan(ports.store.get(), device, target);
  if (is_in_flight(ports.store.get(), 'firmware', plan.flight)) return Promise.resolve(null);
  mark_in_flight(ports.store, 'firmware', plan.flight, true);
  const checks = checks_of(ports.store);
  const answer = run_check(ports, device, target, silent, plan);
  checks.set(plan.flight, answer);
  answer.finally(() => {
    if (checks.get(plan.flight) === answer) checks.delete(plan.flight);
  });
  return answer;
}

// A check whose answer comes after a sign-out belongs to nobody: it stores
// nothing, changes no phase and logs nothing.
async function run_check(ports, device, target, silent, { kind, key, cached, source, flight }) {
  const label = upgrade_target_label(target, device);
  const session = current_session(ports.store);
  try {
    const info = cached ?? (await read_device_info_retrying(ports, device, { target, silent: true }));
    if (session_over(ports.store, session)) return null;
    const result = await ports.invoke('check_firmware_update', {
      sourceUrl: source,
      target: kind,
      currentVersion: device_version_text(info),
    });
    if (session_over(ports.store, session)) return null;
    const previous = ports.store.get().firmware_cache[key];
    const offered = Boolean(result?.updateAvailable && result?.package);
    ports.store.set((s) => {
      const next = { ...s, firmware_cache: with_entry(s.firmware_cache, key, result) };
      // A run under way owns the phase: an answer that lands during it (a
      // check started before the click) must not unlock the page's controls.
      const terminal = TERMINAL_PHASES.includes(s.upgrade_phase);
      if (!upgrade_busy(s) && !(silent && terminal)) {
        next.upgrade_phase = offered ? 'ready' : 'idle';
        // Leaving a finished run's verdict: its bars belong to that run.
        if (terminal) Object.assign(next, CLEARED_PROGRESS);
      }
      return next;
    });
    const changed =
      !previous || previous.latestVersion !== result?.latestVersion || previous.updateAvailable !== result?.updateAvailable;
    if (!silent || changed) {
      if (offered) ports.log(`找到 ${label} 固件 ${result.latestVersion}`);
      else if (result?.latestVersion) ports.log(`${label} 已是最新固件 ${result.latestVersion}`);
      else ports.log('没有找到匹配的固件');
    }
    return result;
  } catch (error) {
    if (session_over(ports.store, session)) return null;
    if (!silent) {
      if (!upgrade_busy(ports.store.get())) ports.store.set({ upgrade_phase: 'failed' });
      ports.log(`固件更新检查失败：${error_text(error)}`);
    }
    return null;
  } finally {
    mark_in_flight(ports.store, 'firmware', flight, false);
  }
}

function auto_check_inputs(state) {
  const d = derive(state);
  const u = d.upgrade;
  return {
    user: state.signed_in ? state.user?.id ?? state.user?.email ?? state.token ?? 'signed-in' : '',
    device: d.selected,
    target: u.activeTarget,
    kind: u.activeUpgradeKind,
    version: device_version_text(u.deviceInfo) ?? '',
    source: state.firmware_source_url,
    phase: state.upgrade_phase,
    capture: Boolean(state.capture_busy),
  };
}

function inputs_text(i) {
  return [i.user, i.device?.id ?? '', i.target, i.kind, i.version, i.source, i.phase, i.capture].join('\u0001');
}

/**
 * The cadence of the online check: a silent check of the active target
 * whenever the auto-check key changes, and every 30000 ms. Also applies what
 * a change of the selected device's path does to the firmware choice.
 * Returns the function that stops it.
 */
export function start_firmware_checks(ports) {
  const set_timeout = ports.set_timeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clear_timeout = ports.clear_timeout ?? ((id) => clearTimeout(id));
  const { store } = ports;
  let timer = null;
  let timer_inputs = '';

  const check_active = () => {
    const i = auto_check_inputs(store.get());
    check_device_firmware(ports, i.device, { target: i.target, silent: true });
  };

  const on_inputs = () => {
    const s = store.get();
    const i = auto_check_inputs(s);
    if (!s.signed_in || !i.device || s.capture_busy || upgrade_busy(s) || is_background_quiet(ports)) return;
    if (i.kind === 'unknown') return;
    const key = [i.device.id, i.target, i.version, i.source].join('|');
    if (key === s.last_auto_check_key) return;
    store.set({ last_auto_check_key: key });
    check_active();
  };

  const arm = () => {
    const s = store.get();
    const device_id = derive(s).selected?.id ?? '';
    const wanted = s.signed_in && device_id ? `${s.signed_in}|${device_id}` : '';
    if (wanted === timer_inputs) return;
    timer_inputs = wanted;
    if (timer !== null) clear_timeout(timer);
    timer = null;
    if (!wanted) return;
    const tick = () => {
      const now = store.get();
      const skip =
        now.busy || now.settings_busy || now.capture_busy || is_background_quiet(ports) || upgrade_busy(now) || !now.visible;
      if (!skip) check_active();
      timer = set_timeout(tick, FIRMWARE_CHECK_PERIOD_MS);
    };
    timer = set_timeout(tick, FIRMWARE_CHECK_PERIOD_MS);
  };

  let last_inputs = inputs_text(auto_check_inputs(store.get()));
  let last_path = derive(store.get()).selected?.path ?? '';
  let last_signed_in = store.get().signed_in;
  let last_running = upgrade_busy(store.get());
  const unsubscribe = store.subscribe((s) => {
    const path = derive(s).selected?.path ?? '';
    const running = upgrade_busy(s);
    if (path !== last_path || (s.signed_in && !last_signed_in)) {
      // A run that ends while its device is not listed hands the selection
      // back to the page (the first device): the run's doing, so its
      // result stays on the page.
      const handed_back = path !== last_path && last_running && !running;
      last_path = path;
      last_signed_in = s.signed_in;
      if (!handed_back) on_selection_change(ports, s);
    }
    last_signed_in = s.signed_in;
    last_running = running;
    const text = inputs_text(auto_check_inputs(store.get()));
    if (text !== last_inputs) {
      last_inputs = text;
      on_inputs();
    }
    arm();
  });
  on_inputs();
  arm();
  return () => {
    unsubscribe();
    if (timer !== null) clear_timeout(timer);
    timer = null;
  };
}

/**
 * The selected device's path changed (or a user signed in). A change made by
 * an upgrade flow keeps the whole choice, targets included, since the run
 * goes on with them; otherwise the targets are cleared, and the firmware
 * choice too unless an upgrade or the serial mode holds it.
 */
function on_selection_change(ports, state) {
  if (state.selection_by_flow) return;
  const holds = upgrade_busy(state) || Boolean(state.serial_port) || Boolean(state.serial_mode);
  const change = { chosen_target: null, chosen_tx: [], multi_target_states: {} };
  if (!holds) {
    Object.assign(change, { firmware_summary: null, force: false, firmware_path: '', upgrade_phase: 'idle', ...CLEARED_PROGRESS });
  }
  ports.store.set(change);
}

/** The file dialog, then the inspection of the chosen file. */
export async function choose_local_firmware(ports) {
  const s = ports.store.get();
  const d = derive(s);
  const kind = d.upgrade.activeUpgradeKind;
  try {
    const path = await ports.open_dialog({
      title: '选择 RQ52 固件文件',
      multiple: false,
      directory: false,
      defaultPath: s.firmware_path || FIRMWARE_DEFAULT_FOLDERS[kind] || undefined,
      filters: kind === 'box' ? BOX_FILTERS : RXTX_FILTERS,
    });
    if (!path) return;
    // A new file starts with no progress of the last run: nothing is written yet.
    ports.store.set({ firmware_path: path, firmware_summary: null, force: false, ...CLEARED_PROGRESS });
    const target = derive(ports.store.get()).selected ? derive(ports.store.get()).upgrade.activeTarget : 0;
    const summary = await ports.invoke('inspect_firmware', { firmwarePath: path, target });
    ports.store.set({ firmware_summary: summary, upgrade_phase: summary?.payloadEmbedded ? 'ready' : 'failed' });
    ports.log(`已选择固件文件：${path}`);
    ports.log(`固件版本：${firmware_version_text(summary) ?? '未知'}，来源：${summary?.versionSource}`);
    if (!summary?.payloadEmbedded) ports.log(NO_PAYLOAD_TEXT);
  } catch (error) {
    ports.log(`选择固件文件失败：${error_text(error)}`);
  }
}

/** Downloads an offered package and inspects it; the local path, or null on failure or cancel. */
export async function download_and_inspect_firmware(ports, pkg, target, request_id) {
  const started = ports.now();
  let file;
  try {
    file = await ports.invoke('download_firmware_update', { package: pkg, requestId: request_id });
  } catch (error) {
    const text = error_text(error);
    if (is_cancelled(ports, request_id) || text.includes('取消')) {
      end_cancelled(ports, '已取消固件下载');
    } else {
      ports.store.set({ upgrade_phase: 'failed' });
      mark_download_records(ports, request_id, { phase: 'failed', message: '固件下载失败' });
      ports.log(`固件下载失败：${text}`);
    }
    return null;
  }
  const path = file.path;
  const elapsed = ports.now() - started;
  ports.store.set({ firmware_path: path });
  ports.log(
    `固件下载完成：${format_size(file.sizeBytes)}，用时 ${format_duration(elapsed)}，速度 ${format_speed(file.sizeBytes, elapsed)}`,
  );
  post_upgrade_progress(ports, 'verifying', 98, '正在解析固件', request_id);
  let summary;
  try {
    summary = await ports.invoke('inspect_firmware', { firmwarePath: path, target });
  } catch (error) {
    ports.store.set({ firmware_summary: null, upgrade_phase: 'failed' });
    mark_download_records(ports, request_id, { phase: 'failed', message: '固件解析失败' });
    ports.log(`固件解析失败：${error_text(error)}`);
    return null;
  }
  ports.store.set({ firmware_summary: summary });
  if (!summary?.payloadEmbedded) {
    ports.store.set({ upgrade_phase: 'failed' });
    mark_download_records(ports, request_id, { phase: 'failed', message: '固件包缺少升级数据' });
    ports.log('固件包缺少 USB 升级数据，请选择构建目录中的 ota_upd.bin/ota_temp.bin，或重新发布包含升级数据的固件包');
    return null;
  }
  post_upgrade_progress(ports, 'verifying', 100, '固件准备完成', request_id);
  ports.store.set({ upgrade_phase: 'ready' });
  return path;
}

/** What every target change resets. */
const TARGET_CHANGE_RESET = Object.freeze({
  firmware_path: '',
  firmware_summary: null,
  force: false,
  multi_target_states: {},
  last_auto_check_key: '',
  upgrade_phase: 'idle',
  ...CLEARED_PROGRESS,
});

export function toggle_upgrade_target(ports, target) {
  const s = ports.store.get();
  if (upgrade_busy(s)) {
    ports.log('升级进行中，暂时不能切换升级目标');
    return;
  }
  const d = derive(s);
  const change = toggle_target(d.selected, d.upgrade.selectedTarget, s.chosen_tx, target);
  if (!change) return;
  ports.store.set({ ...change, ...TARGET_CHANGE_RESET });
}

export function select_all_tx_targets(ports) {
  const s = ports.store.get();
  if (upgrade_busy(s)) {
    ports.log('升级进行中，暂时不能切换升级目标');
    return;
  }
  const d = derive(s);
  const change = select_all_online_tx(d.selected, d.upgrade.upgradeTargetOptions, s.chosen_tx);
  if (!change) return;
  ports.store.set({ ...change, ...TARGET_CHANGE_RESET });
}

export function switch_upgrade_mode(ports, mode) {
  const s = ports.store.get();
  if (mode === s.upgrade_mode) return;
  if (upgrade_busy(s)) {
    ports.log('升级进行中，暂时不能切换升级方式');
    return;
  }
  const change = {
    upgrade_mode: mode,
    upgrade_phase: 'idle',
    ...CLEARED_PROGRESS,
    upgrade_cancel: false,
    upgrade_cancel_requested: false,
    upgrade_request_id: '',
  };
  // Each mode has its own file: the one picked here, or the one the online
  // check offers and the run downloads. Neither carries over to the other.
  Object.assign(change, { firmware_path: '', firmware_summary: null, force: false });
  ports.store.set(change);
}

export function set_force(ports, on) {
  ports.store.set({ force: Boolean(on) });
}

