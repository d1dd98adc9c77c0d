// The reads that keep the device model current: the scan, device trees, pair
// tables, status and device information, each with its in-flight set, and
// the quiet window that holds background reads back.
//
// Every flow takes its ports: { invoke_with_timeout, sleep, now, log, store }.
// An answer that arrives after a sign-out is dropped: it stores nothing,
// logs nothing and starts no further read.
import {
  battery_text,
  device_kind,
  device_target_keys,
  devices_log_text,
  group_physical_devices,
  own_target,
  physical_key,
  select_device,
  short_device_label,
  target_info_key,
  target_label,
} from '../logic/device_model.js';
import { PAGE_TIMEOUTS } from '../foundation/timeouts.js';
import { derive, upgrade_busy } from './page_state.js';
import {
  current_session,
  error_text,
  is_in_flight,
  mark_in_flight,
  session_over,
  with_entry,
  without_entries,
} from './store.js';

export function suppress_background(ports, duration = 12000) {
  const until = ports.now() + duration;
  ports.store.set((s) => (until > s.quiet_until ? { ...s, quiet_until: until } : s));
}

export function is_background_quiet(ports) {
  const s = ports.store.get();
  return s.pairing_active || ports.now() < s.quiet_until;
}

function set_busy(ports, on) {
  ports.store.set({ busy: on });
}

/** One device information read with its in-flight key; failures clear the cached entry. */
export async function read_device_info(ports, device = derive(ports.store.get()).selected, options = {}) {
  if (!device) return null;
  const target = options.target ?? own_target(device);
  const key = target_info_key(device, target);
  const own = target === own_target(device);
  const state = ports.store.get();
  if (is_in_flight(state, 'info', key)) return state.info_cache[key] ?? (own ? state.info_cache[device.id] : null) ?? null;
  mark_in_flight(ports.store, 'info', key, true);
  const session = current_session(ports.store);
  try {
    const info = await ports.invoke_with_timeout(
      'get_device_info',
      { path: device.path, target },
      options.timeout ?? PAGE_TIMEOUTS.get_device_info,
    );
    if (session_over(ports.store, session)) return null;
    ports.store.set((s) => {
      let cache = with_entry(s.info_cache, key, info);
      if (own) cache = with_entry(cache, device.id, info);
      return { ...s, info_cache: cache };
    });
    return info;
  } catch (error) {
    if (session_over(ports.store, session)) return null;
    ports.store.set((s) => ({ ...s, info_cache: without_entries(s.info_cache, key, ...(own ? [device.id] : [])) }));
    if (!options.silent) ports.log(`读取设备版本失败：${error_text(error)}`);
    return null;
  } finally {
    mark_in_flight(ports.store, 'info', key, false);
  }
}

export async function read_device_info_retrying(ports, device, options = {}) {
  const attempts = options.attempts ?? 3;
  const session = current_session(ports.store);
  for (let i = 0; i < attempts; i += 1) {
    if (session_over(ports.store, session)) return null;
    const info = await read_device_info(ports, device, {
      target: options.target,
      timeout: options.timeout ?? PAGE_TIMEOUTS.get_device_info,
      silent: true,
    });
    if (info) return info;
    if (i + 1 < attempts) await ports.sleep(500);
  }
  if (session_over(ports.store, session)) return null;
  if (!options.silent) ports.log('读取设备版本失败，请确认 USB 连接后重试');
  return null;
}

function tree_log_text(tree) {
  if (tree.length === 0) return '无节点';
  return tree
    .map((node) => {
      const label = [0, 1, 2, 3, 4, 5, 6].includes(node.target) ? target_label(node.target) : node.name;
      return `${label}: present=${node.present ? 1 : 0} online=${node.online ? 1 : 0} battery=${battery_text(node.battery, 'n/a')}`;
    })
    .join(', ');
}

export async function refresh_device_tree(ports, device = derive(ports.store.get()).selected, options = {}) {
  const kind = device_kind(device);
  if (!device || (kind !== 'rx' && kind !== 'box')) return null;
  if (is_in_flight(ports.store.get(), 'tree', device.id)) return null;
  mark_in_flight(ports.store, 'tree', device.id, true);
  if (options.busy) set_busy(ports, true);
  const session = current_session(ports.store);
  try {
    const tree = await ports.invoke_with_timeout('get_device_tree', { path: device.path }, PAGE_TIMEOUTS.get_device_tree);
    if (session_over(ports.store, session)) return null;
    ports.store.set((s) => ({ ...s, tree_cache: with_entry(s.tree_cache, device.id, tree) }));
    if (!options.silent) ports.log(`设备树已刷新：${tree_log_text(tree)}`);
    return tree;
  } catch (error) {
    if (session_over(ports.store, session)) return null;
    if (!options.silent) ports.log(`读取设备树失败：${error_text(error)}`);
    return null;
  } finally {
    mark_in_flight(ports.store, 'tree', device.id, false);
    if (options.busy) set_busy(ports, false);
  }
}

function pair_log_text(pairs) {
  if (pairs.length === 0) return 'none';
  return pairs
    .map(
      (e) =>
        `${e.name} paired=${e.paired ? 1 : 0} online=${e.online ? 1 : 0} audio=${e.audioReady ? 1 : 0} data=${e.dataReady ? 1 : 0}`,
    )
    .join('; ');
}

export async function refresh_pair_info(ports, device = derive(ports.store.get()).selected, options = {}) {
  if (!device || device_kind(device) !== 'rx') return [];
  const state = ports.store.get();
  if (is_in_flight(state, 'pair', device.id)) return state.pair_cache[device.id] ?? [];
  mark_in_flight(ports.store, 'pair', device.id, true);
  const session = current_session(ports.store);
  try {
    const pairs = await ports.invoke_with_timeout('get_pair_info', { path: device.path }, PAGE_TIMEOUTS.get_pair_info);
    if (session_over(ports.store, session)) return [];
    ports.store.set((s) => ({ ...s, pair_cache: with_entry(s.pair_cache, device.id, pairs) }));
    if (!options.silent) ports.log(`Pair info refreshed: ${pair_log_text(pairs)}`);
    return pairs;
  } catch (error) {
    if (session_over(ports.store, session)) return [];
    if (!options.silent) ports.log(`Pair info failed: ${error_text(error)}`);
    return [];
  } finally {
    mark_in_flight(ports.store, 'pair', device.id, false);
  }
}

export async function read_device_status(ports, target = 0) {
  const device = derive(ports.store.get()).selected;
  if (!device) return;
  const key = `${device.id}|${target}`;
  if (is_in_flight(ports.store.get(), 'status', key)) return;
  mark_in_flight(ports.store, 'status', key, true);
  set_busy(ports, true);
  const session = current_session(ports.store);
  try {
    const status = await ports.invoke_with_timeout('get_status', { path: device.path, target }, PAGE_TIMEOUTS.get_status);
    if (session_over(ports.store, session)) return;
    ports.store.set((s) => ({ ...s, status_cache: with_entry(s.status_cache, device.id, status) }));
    ports.log(`状态已刷新：${[0, 1, 2, 3, 4, 5, 6].includes(target) ? target_label(target) : target}`);
  } catch (error) {
    if (session_over(ports.store, session)) return;
    ports.log(`状态刷新失败：${error_text(error)}`);
  } finally {
    mark_in_flight(ports.store, 'status', key, false);
    set_busy(ports, false);
  }
}

/** The scan: stores the interfaces and the selection, then reads what new devices lack. */
export async function refresh_device_list(ports, silent = false) {
  if (!silent) set_busy(ports, true);
  const started = ports.now();
  const session = current_session(ports.store);
  try {
    const interfaces = await ports.invoke_with_timeout('scan_devices', {}, PAGE_TIMEOUTS.scan_devices);
    if (session_over(ports.store, session)) return [];
    const physical = group_physical_devices(interfaces);
    const now_state = ports.store.get();
    const current = derive(now_state).selected;
    let chosen = select_device(physical, now_state.selected_id, current);
    // During an upgrade run the run's device stays selected while a scan
    // misses it; only outside a run does the selection move to another one.
    const same_device = chosen && current && (chosen.id === current.id || physical_key(chosen) === physical_key(current));
    if (upgrade_busy(now_state) && current && !same_device) chosen = current;
    const keep = device_target_keys(physical, now_state.tree_cache, true);
    ports.store.set((s) => ({
      ...s,
      interfaces,
      selected_id: chosen?.id ?? '',
      firmware_cache: Object.fromEntries(Object.entries(s.firmware_cache).filter(([key]) => keep.has(key))),
    }));
    if (!is_background_quiet(ports)) {
      const info_cache = ports.store.get().info_cache;
      for (const device of physical) {
        if (!(device.id in info_cache)) read_device_info_retrying(ports, device, { silent: true });
        const kind = device_kind(device);
        if (kind === 'rx' || kind === 'box') refresh_device_tree(ports, device, { silent: true });
      }
    }
    if (!silent) {
      ports.log(
        `Scan done: raw=${interfaces.length}, physical=${physical.length}, ` +
          `selected=${chosen ? short_device_label(chosen) : 'none'}, elapsed=${ports.now() - started}ms, ` +
          `devices=${devices_log_text(physical)}`,
      );
    }
    return physical;
  } catch (error) {
    if (session_over(ports.store, session)) return [];
    if (!silent) ports.log(`扫描失败：${error_text(error)}`);
    return [];
  } finally {
    if (!silent) set_busy(ports, false);
  }
}

/** The toolbar's "重新扫描": forget the firmware checks, then a visible scan. */
export function rescan_devices(ports) {
  ports.store.set({ firmware_cache: {}, last_auto_check_key: '' });
  return refresh_device_list(ports, false);
}
