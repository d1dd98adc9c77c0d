// The waits after a firmware write: finding the selected device again, the
// receiver and its transmitters settling before a parallel write, the
// receiver gateway coming back after a relay write, the relayed targets
// confirming their version, and a directly upgraded device returning. All
// of them poll with fixed limits; failures inside a pass are swallowed.
import {
  device_kind,
  device_version_text,
  group_physical_devices,
  mask_has_target,
  normalize_version_text,
  select_device,
  short_device_label,
  target_label,
  tree_target_online,
} from '../logic/device_model.js';
import { find_rx_gateway, find_same_device, is_rx_gateway, match_reconnected_device } from '../logic/reconnect.js';
import { PAGE_TIMEOUTS } from '../foundation/timeouts.js';
import { read_device_info, read_device_info_retrying, refresh_device_list, refresh_device_tree } from './device_reads.js';
import { select_by_flow, with_flow_selection } from './firmware_check.js';
import { is_in_flight } from './store.js';
import { is_cancelled, post_upgrade_progress, set_target_states } from './upgrade_state.js';

export const RECONNECT_LIMITS = Object.freeze({
  relay_confirm_ms: 300000,
  gateway_window_max_ms: 90000,
  gateway_window_min_ms: 1000,
  refind_poll_ms: 1500,
  direct_reconnect_ms: 150000,
  channel_wait_before_write_ms: 16000,
  channel_wait_before_rescue_ms: 30000,
  channel_pause_max_ms: 1000,
  channel_pause_min_ms: 250,
  stable_passes: 2,
  confirm_pause_max_ms: 2000,
  confirm_pause_min_ms: 500,
  channel_info_tries: 2,
});

const L = RECONNECT_LIMITS;
const KNOWN_TARGETS = new Set([0, 1, 2, 3, 4, 5, 6]);

export const label_or_tx = (target) => (KNOWN_TARGETS.has(target) ? target_label(target) : 'TX');
const labels = (targets) => targets.map(target_label).join(', ');

function pause_between(ports, deadline, min, max) {
  return ports.sleep(Math.min(max, Math.max(min, deadline - ports.now())));
}

/** The info's version is the expected one (an expected version that is missing accepts any). */
export function version_matches(info, expected) {
  const e = normalize_version_text(expected);
  if (e === null) return true;
  return normalize_version_text(device_version_text(info)) === e;
}

/** Stores a scan made by a wait as the page's device list, without the page's scan handling. */
function store_flow_scan(ports, interfaces) {
  ports.store.set({ interfaces, selection_by_flow: true });
  ports.store.set({ selection_by_flow: false });
}

/**
 * The device's tree, read now. When a read of the same tree is already
 * running (the page's scan starts one), its answer is waited for and taken.
 */
async function read_tree_now(ports, device) {
  const before = ports.store.get().tree_cache[device.id];
  const tree = await refresh_device_tree(ports, device, { silent: true });
  if (tree) return tree;
  const until = ports.now() + PAGE_TIMEOUTS.get_device_tree;
  while (is_in_flight(ports.store.get(), 'tree', device.id) && ports.now() < until) await ports.sleep(50);
  const after = ports.store.get().tree_cache[device.id];
  return after !== before ? after ?? null : null;
}

/** One silent scan; the same device again (serial, else vid, pid and source, else the page's choice). */
export async function refind_selected_device(ports, device) {
  const physical = await with_flow_selection(ports, () => refresh_device_list(ports, true));
  const s = ports.store.get();
  const match = find_same_device(physical, device) ?? select_device(physical, s.selected_id, device);
  if (!match) return device;
  select_by_flow(ports, match);
  return match;
}

/** Scans every 1500 ms until a match turns up or the limit passes; the match is selected. */
export async function refind_rx_gateway(ports, reference, limit = L.gateway_window_max_ms, options = {}) {
  const start = ports.now();
  while (ports.now() - start < limit) {
    await ports.sleep(L.refind_poll_ms);
    try {
      const raw = await ports.invoke_with_timeout('scan_devices', {}, PAGE_TIMEOUTS.scan_devices);
      store_flow_scan(ports, raw);
      const match = match_reconnected_device(group_physical_devices(raw), reference, {
        ...options,
        selected_id: ports.store.get().selected_id,
      });
      if (match) {
        select_by_flow(ports, match);
        return match;
      }
    } catch {
      // A failed pass is followed by the next.
    }
  }
  return null;
}

export async function read_upgrade_state(ports, device, target) {
  try {
    return await ports.invoke_with_timeout(
      'get_upgrade_state',
      { path: device.path, target },
      PAGE_TIMEOUTS.get_upgrade_state,
    );
  } catch {
    return null;
  }
}

/**
 * Waits until the receiver and every target answer twice in a row, or the
 * limit passes; the receiver found last (none on a cancel).
 */
export async function wait_relay_channels_stable(ports, rx, targets, request_id, label, limit) {
  const names = labels(targets);
  const deadline = ports.now() + limit;
  let current = rx;
  let passes = 0;
  let last_online = '';
  ports.log(`${label}：等待 RX 与 ${names} 控制通道稳定。`);
  post_upgrade_progress(ports, 'upgrading', 0, `确认 ${names} 可升级`, request_id);
  const pause = () => pause_between(ports, deadline, L.channel_pause_min_ms, L.channel_pause_max_ms);
  while (ports.now() < deadline) {
    if (is_cancelled(ports, request_id)) return null;
    const physical = await with_flow_selection(ports, () => refresh_device_list(ports, true));
    const found = find_rx_gateway(physical, current);
    if (found) {
      current = found;
      select_by_flow(ports, found);
    }
    if (!current || device_kind(current) !== 'rx') {
      passes = 0;
      await pause();
      continue;
    }
    const tree = await read_tree_now(ports, current);
    const online = targets.filter((t) => tree_target_online(tree, t));
    const online_text = online.length > 0 ? online.map(target_label).join(',') : 'none';
    if (online_text !== last_online) {
      last_online = online_text;
      ports.log(`${label}：设备树在线 ${online_text}，期望 ${names}。`);
    }
    let all_read = online.length === targets.length;
    const versions = {};
    if (all_read) {
      for (const target of targets) {
        const info = await read_device_info_retrying(ports, current, {
          target,
          attempts: L.channel_info_tries,
          timeout: PAGE_TIMEOUTS.get_device_info_channel_wait,
          silent: true,
        });
        if (!info) {
          all_read = false;
          break;
        }
        versions[target] = device_version_text(info);
      }
    }
    if (all_read) {
      passes += 1;
      set_target_states(ports, targets, 'pending', `通道确认 ${passes}/${L.stable_passes}`, versions);
      if (passes >= L.stable_passes) {
        ports.log(`${label}：RX/TX 通道已稳定，targets=${names}。`);
        return current;
      }
    } else {
      passes = 0;
    }
    post_upgrade_progress(ports, 'upgrading', 0, `等待 ${names} 控制通道稳定`, request_id);
    await pause();
  }
  ports.log(`${label}：等待通道稳定超时，将继续尝试升级，targets=${names}。`);
  return current;
}

/**
 * Waits for the receiver gateway until the deadline; found devices that are
 * not the same receiver are logged and passed over. Returns the gateway,
 * or { cancelled: true }, or null at the deadline.
 */
async function wait_gateway(ports, rx, deadline, request_id, texts) {
  while (ports.now() < deadline) {
    if (is_cancelled(ports, request_id)) return { cancelled: true };
    const window = Math.min(L.gateway_window_max_ms, Math.max(L.gateway_window_min_ms, deadline - ports.now()));
    const found = await refind_rx_gateway(ports, rx, window);
    if (found && is_rx_gateway(found, rx)) return found;
    if (found) ports.log(texts.ignored(short_device_label(found)));
    if (ports.now() < deadline) post_upgrade_progress(ports, 'applying', 99, texts.waiting, request_id);
  }
  return null;
}

function state_text(st, keys) {
  return keys.map((k) => String(st[k] ?? '')).join('|');
}

const or_na = (v) => (v === null || v === undefined ? 'n/a' : v);

/** One relayed transmitter: the gateway back, then the target online with the expected version. */
export async function confirm_relay_target(ports, rx, target, expected, request_id, start_time) {
  const label = label_or_tx(target);
  const deadline = ports.now() + L.relay_confirm_ms;
  ports.log(`RX 转发 ${label}：等待 TX 应用更新，确认超时 ${L.relay_confirm_ms / 1000} 秒。`);
  post_upgrade_progress(ports, 'applying', 99, `等待 ${label} 应用更新`, request_id);
  const gateway = await wait_gateway(ports, rx, deadline, request_id, {
    ignored: (name) => `RX 转发 ${label}：忽略非 RX 网关设备 ${name}，继续等待 RX。`,
    waiting: `等待 RX 网关恢复，用于确认 ${label}`,
  });
  if (gateway?.cancelled) return { device: null, info: null, timedOut: false, targetOnline: false };
  if (!gateway) return { device: null, info: null, timedOut: true, targetOnline: false };
  ports.log(`RX 转发 ${label}：RX 网关已重连，gateway_reconnect_ms=${ports.now() - start_time}。`);
  let info = null;
  let online = false;
  let last_state = null;
  while (ports.now() < deadline) {
    if (is_cancelled(ports, request_id)) return { device: gateway, info, timedOut: false, targetOnline: online };
    const st = await read_upgrade_state(ports, gateway, target);
    if (st) {
      const text = state_text(st, ['message', 'progress', 'txOnlineMap', 'errorCode']);
      if (text !== last_state) {
        last_state = text;
        ports.log(
          `RX 转发 ${label} 状态：phase=${st.message} progress=${st.progress}% tx_online_map=${or_na(st.txOnlineMap)} ` +
            `elapsed_ms=${or_na(st.elapsedMs)} timeout_ms=${or_na(st.timeoutMs)} error=${st.errorCode ?? 0}`,
        );
      }
      if (st.phase === 5) return { device: gateway, info, timedOut: true, targetOnline: online };
      if (st.phase === 4 && mask_has_target(st.txOnlineMap, target)) online = true;
    }
    post_upgrade_progress(ports, 'applying', 99, `等待 ${label} 重连并上报版本`, request_id);
    const tree = await read_tree_now(ports, gateway);
    if (tree_target_online(tree, target) && !online) {
      online = true;
      ports.log(`RX 转发 ${label}：目标已重新在线，target_online_ms=${ports.now() - start_time}。`);
    }
    if (online) {
      const read = await read_device_info(ports, gateway, {
        target,
        silent: true,
        timeout: PAGE_TIMEOUTS.get_device_info_upgrade_confirm,
      });
      if (read) {
        info = read;
        if (version_matches(read, expected)) {
          ports.log(`RX 转发 ${label}：目标版本已确认，target_version_confirm_ms=${ports.now() - start_time}。`);
          return { device: gateway, info, timedOut: false, targetOnline: true };
        }
        post_upgrade_progress(ports, 'applying', 99, `${label} 已重连，等待版本刷新`, request_id);
      }
    }
    await pause_between(ports, deadline, L.confirm_pause_min_ms, L.confirm_pause_max_ms);
  }
  return { device: gateway, info, timedOut: true, targetOnline: online };
}

/** Why a single relayed target was not confirmed, for its chip. */
function single_failure_text(result) {
  if (!result.timedOut) return '升级失败';
  return result.device ? '确认超时' : 'RX 网关未恢复';
}

/** One or several relayed transmitters; successes, failures (receiver-marked first) and the gateway. */
export async function confirm_relay_targets(ports, rx, targets, expected, request_id, start_time) {
  if (targets.length === 1) {
    const [target] = targets;
    const r = await confirm_relay_target(ports, rx, target, expected, request_id, start_time);
    const ok = Boolean(r.info) && version_matches(r.info, expected) && !r.timedOut;
    // The chip of a single target ends as the confirmation did, as it does after a parallel one.
    if (ok) set_target_states(ports, [target], 'success', '升级完成', { [target]: device_version_text(r.info) });
    else set_target_states(ports, [target], 'failed', single_failure_text(r));
    return {
      device: r.device,
      infoByTarget: { [target]: r.info },
      successTargets: ok ? [target] : [],
      failedTargets: ok ? [] : [target],
      timedOut: r.timedOut,
    };
  }
  const names = labels(targets);
  const deadline = ports.now() + L.relay_confirm_ms;
  let pending = [...targets];
  const by_receiver = [];
  const infos = {};
  ports.log(`RX 并行转发 ${names}：等待 TX 应用更新，确认超时 ${L.relay_confirm_ms / 1000} 秒。`);
  set_target_states(ports, targets, 'applying', '等待应用更新');
  post_upgrade_progress(ports, 'applying', 99, `等待 ${names} 应用更新`, request_id);
  const gateway = await wait_gateway(ports, rx, deadline, request_id, {
    ignored: (name) => `RX 并行转发：忽略非 RX 网关设备 ${name}，继续等待 RX。`,
    waiting: '等待 RX 网关恢复，用于确认多个 TX',
  });
  if (gateway?.cancelled) {
    return { device: null, infoByTarget: {}, successTargets: [], failedTargets: [...targets], timedOut: false };
  }
  if (!gateway) {
    set_target_states(ports, pending, 'failed', 'RX 网关未恢复');
    return { device: null, infoByTarget: {}, successTargets: [], failedTargets: [...targets], timedOut: true };
  }
  ports.log(`RX 并行转发：RX 网关已重连，gateway_reconnect_ms=${ports.now() - start_time}。`);
  const successes = () => targets.filter((t) => !pending.includes(t) && !by_receiver.includes(t));
  let last_state = null;
  while (ports.now() < deadline && pending.length > 0) {
    if (is_cancelled(ports, request_id)) {
      return {
        device: gateway,
        infoByTarget: infos,
        successTargets: successes(),
        failedTargets: [...by_receiver, ...pending],
        timedOut: false,
      };
    }
    const st = await read_upgrade_state(ports, gateway, targets[0]);
    if (st) {
      const text = state_text(st, ['message', 'progress', 'txOnlineMap', 'successMap', 'failMap', 'errorCode']);
      if (text !== last_state) {
        last_state = text;
        ports.log(
          `RX 并行转发状态：phase=${st.message} progress=${st.progress}% target_map=${or_na(st.targetMap)} ` +
            `success_map=${or_na(st.successMap)} fail_map=${or_na(st.failMap)} tx_online_map=${or_na(st.txOnlineMap)} ` +
            `elapsed_ms=${or_na(st.elapsedMs)} timeout_ms=${or_na(st.timeoutMs)} error=${st.errorCode ?? 0}`,
        );
      }
      for (const target of [...pending]) {
        if (!mask_has_target(st.failMap, target)) continue;
        pending = pending.filter((t) => t !== target);
        by_receiver.push(target);
        set_target_states(ports, [target], 'failed', '接收失败，稍后单独补救');
      }
    }
    post_upgrade_progress(ports, 'applying', 99, `等待 ${names} 重连并上报版本`, request_id);
    const tree = await read_tree_now(ports, gateway);
    for (const target of [...pending]) {
      if (!tree_target_online(tree, target)) continue;
      const info = await read_device_info(ports, gateway, {
        target,
        silent: true,
        timeout: PAGE_TIMEOUTS.get_device_info_upgrade_confirm,
      });
      if (!info) continue;
      infos[target] = info;
      if (version_matches(info, expected)) {
        pending = pending.filter((t) => t !== target);
        set_target_states(ports, [target], 'success', '升级完成', { [target]: device_version_text(info) });
        ports.log(`RX 并行转发 ${target_label(target)}：版本已确认，target_version_confirm_ms=${ports.now() - start_time}。`);
      } else {
        set_target_states(ports, [target], 'applying', '已重连，等待版本刷新');
      }
    }
    if (pending.length === 0) break;
    await pause_between(ports, deadline, L.confirm_pause_min_ms, L.confirm_pause_max_ms);
  }
  const timed_out = pending.length > 0 && ports.now() >= deadline;
  const failed = [...new Set([...by_receiver, ...pending])];
  if (failed.length > 0) set_target_states(ports, failed, 'failed', timed_out ? '确认超时，准备补救' : '准备单独补救');
  return { device: gateway, infoByTarget: infos, successTargets: successes(), failedTargets: failed, timedOut: timed_out };
}

/**
 * A directly upgraded device coming back with the expected version. A
 * receiver still running its compatibility image is not taken as confirmed,
 * whatever version it reports.
 */
export async function wait_direct_reconnect(ports, device, target, expected, limit = L.direct_reconnect_ms) {
  const start = ports.now();
  const rx_rule = target === 1 && device_kind(device) === 'rx';
  let last_device = null;
  let last_info = null;
  let legacy_logged = false;
  let mismatch_logged = false;
  while (ports.now() - start < limit) {
    await ports.sleep(L.refind_poll_ms);
    try {
      const raw = await ports.invoke_with_timeout('scan_devices', {}, PAGE_TIMEOUTS.scan_devices);
      store_flow_scan(ports, raw);
      const grouped = group_physical_devices(raw);
      const found =
        match_reconnected_device(grouped, device, { requireSameKind: true }) ??
        (device.serial ? grouped.find((d) => d.serial === device.serial) : null) ??
        null;
      if (!found) continue;
      select_by_flow(ports, found);
      last_device = found;
      const info = await read_device_info(ports, found, { target, silent: true });
      if (!info) continue;
      if (rx_rule && info.source !== 'rq52') {
        if (!legacy_logged) {
          legacy_logged = true;
          ports.log(`RX 升级确认：暂时读到兼容版本 ${device_version_text(info) ?? '未知'}，继续等待 RX 应用完成。`);
        }
        continue;
      }
      last_info = info;
      if (version_matches(info, expected)) return { device: found, info, timedOut: false };
      if (!mismatch_logged) {
        mismatch_logged = true;
        ports.log(`升级确认：当前读到版本 ${device_version_text(info) ?? '未知'}，等待目标版本 ${expected}。`);
      }
    } catch {
      // A failed pass is followed by the next.
    }
  }
  return { device: last_device, info: last_info, timedOut: true };
}

