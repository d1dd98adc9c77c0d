// Settings reads and writes of the settings page: one target's read with its
// in-flight key, one key's write (a failed write re-reads the target before
// the busy flag clears), the TX-wide write, and the read sequence when the
// page is shown. Answers that arrive after a sign-out are dropped.
import { page_rx, target_label } from '../logic/device_model.js';
import {
  build_settings_targets,
  current_settings_key,
  default_settings_key,
  ordered_targets,
  tx_wide_targets,
} from '../logic/settings_targets.js';
import { PAGE_TIMEOUTS } from '../foundation/timeouts.js';
import { is_background_quiet, refresh_pair_info } from './device_reads.js';
import { derive } from './page_state.js';
import {
  current_session,
  error_text,
  is_in_flight,
  mark_in_flight,
  session_over,
  with_entry,
  without_entries,
} from './store.js';

/** The settings targets of the state, with the current key and the ordered list. */
export function settings_view(state) {
  const d = derive(state);
  const model = { physical: d.physical, tree_cache: state.tree_cache, pair_cache: state.pair_cache, status_cache: state.status_cache };
  const targets = build_settings_targets(model);
  const default_key = default_settings_key(model, d.selected);
  const current_key = current_settings_key(targets, state.settings_chosen_key, default_key);
  const ordered = ordered_targets(targets, current_key);
  return {
    targets,
    default_key,
    current_key,
    current: targets.find((t) => t.key === current_key) ?? null,
    ordered,
    tx_wide: tx_wide_targets(model, targets),
  };
}

export async function read_target_settings(ports, target, options = {}) {
  if (!target) return null;
  const busy = options.busy ?? true;
  const state = ports.store.get();
  if (!options.force && is_in_flight(state, 'settings', target.key)) return state.settings_cache[target.key] ?? null;
  mark_in_flight(ports.store, 'settings', target.key, true);
  if (busy) ports.store.set({ settings_busy: true });
  const session = current_session(ports.store);
  try {
    const settings = await ports.invoke_with_timeout(
      'get_device_settings',
      { path: target.device.path, target: target.target },
      PAGE_TIMEOUTS.get_device_settings,
    );
    if (session_over(ports.store, session)) return null;
    ports.store.set((s) => ({ ...s, settings_cache: with_entry(s.settings_cache, target.key, settings) }));
    if (!options.silent) ports.log(`设备设置已刷新：${target.label}`);
    return settings;
  } catch (error) {
    if (session_over(ports.store, session)) return null;
    ports.store.set((s) => ({ ...s, settings_cache: without_entries(s.settings_cache, target.key) }));
    if (!options.silent) ports.log(`读取设备设置失败：${target.label} ${error_text(error)}`);
    return null;
  } finally {
    mark_in_flight(ports.store, 'settings', target.key, false);
    if (busy) ports.store.set({ settings_busy: false });
  }
}

export async function write_target_settings(ports, target, patch) {
  if (!target || ports.store.get().settings_busy) return;
  ports.store.set({ settings_busy: true });
  const session = current_session(ports.store);
  try {
    const settings = await ports.invoke_with_timeout(
      'set_device_settings',
      { path: target.device.path, target: target.target, settingsPatch: patch },
      PAGE_TIMEOUTS.set_device_settings,
    );
    if (session_over(ports.store, session)) return;
    ports.store.set((s) => ({ ...s, settings_cache: with_entry(s.settings_cache, target.key, settings) }));
    ports.log(`设备设置已写入：${target.label}`);
  } catch (error) {
    if (session_over(ports.store, session)) return;
    ports.log(`写入设备设置失败：${target.label} ${error_text(error)}`);
    // Show the device's real values before the controls come back.
    await read_target_settings(ports, target, { force: true, silent: false, busy: false });
  } finally {
    ports.store.set({ settings_busy: false });
  }
}

export async function apply_tx_wide_settings(ports, patch) {
  const state = ports.store.get();
  const rx = page_rx(derive(state).physical);
  const view = settings_view(state);
  if (!rx || view.tx_wide.length === 0 || state.settings_busy) return;
  ports.store.set({ settings_busy: true });
  const session = current_session(ports.store);
  try {
    const reply = await ports.invoke_with_timeout(
      'apply_tx_global_settings',
      { path: rx.path, targets: view.tx_wide, settingsPatch: patch },
      PAGE_TIMEOUTS.apply_tx_global_settings,
    );
    if (session_over(ports.store, session)) return;
    const failures = (reply?.results ?? []).filter((r) => !r.ok);
    if (failures.length === 0) {
      ports.log(`TX 全局设置已写入：${view.tx_wide.map(target_label).join(', ')}`);
    } else {
      ports.log(`TX 全局设置部分失败：${failures.map((r) => `${target_label(r.target)} ${r.error}`).join('; ')}`);
    }
    const reread = view.targets.filter((t) => t.kind === 'tx' && t.device.id === rx.id && view.tx_wide.includes(t.target));
    for (const target of reread) {
      if (session_over(ports.store, session)) return;
      await read_target_settings(ports, target, { force: true, silent: true, busy: false });
    }
  } catch (error) {
    if (session_over(ports.store, session)) return;
    ports.log(`TX 全局设置写入失败：${error_text(error)}`);
  } finally {
    ports.store.set({ settings_busy: false });
  }
}

/**
 * The reads when the settings page is shown: the current target (forced,
 * busy), every other target (silent), then the receiver's pair table.
 * `still_wanted()` turns false when the page is left or the inputs change;
 * no further read starts then.
 */
export async function read_settings_sequence(ports, still_wanted = () => true) {
  const state = ports.store.get();
  if (!state.signed_in || state.page !== 'settings' || is_background_quiet(ports)) return;
  const view = settings_view(state);
  if (view.ordered.length === 0) return;
  const [first, ...rest] = view.ordered;
  const session = current_session(ports.store);
  await read_target_settings(ports, first, { force: true, busy: true });
  for (const target of rest) {
    if (!still_wanted() || session_over(ports.store, session)) return;
    await read_target_settings(ports, target, { silent: true, busy: false });
  }
  if (!still_wanted() || session_over(ports.store, session)) return;
  const rx = derive(ports.store.get()).rx;
  if (rx) await refresh_pair_info(ports, rx, { silent: true });
}

/** Clicking a target card: it becomes the chosen key, and its settings are read. */
export function choose_settings_target(ports, target) {
  ports.store.set({ settings_chosen_key: target.key });
  return read_target_settings(ports, target, { silent: true, busy: false });
}

/**
 * Runs the read sequence whenever the settings page is shown or its current
 * key, ordered keys or RX change, and resets the chosen key to the default
 * when the selected device's path changes. Returns the stop function.
 */
export function start_settings_reads(ports) {
  const { store } = ports;
  let generation = 0;
  let last_inputs = '';
  let last_path = derive(store.get()).selected?.path ?? null;
  const check = (state) => {
    const d = derive(state);
    const path = d.selected?.path ?? null;
    if (path !== last_path) {
      last_path = path;
      const view = settings_view(state);
      store.set({ settings_chosen_key: view.default_key });
      return;
    }
    const view = settings_view(state);
    if (view.targets.length === 0 && state.settings_chosen_key !== '') {
      store.set({ settings_chosen_key: '' });
      return;
    }
    const inputs =
      state.signed_in && state.page === 'settings'
        ? JSON.stringify([view.current_key, view.ordered.map((t) => t.key), d.rx?.id ?? ''])
        : '';
    if (inputs === last_inputs) return;
    last_inputs = inputs;
    generation += 1;
    if (!inputs) return;
    const mine = generation;
    read_settings_sequence(ports, () => mine === generation);
  };
  check(store.get());
  return store.subscribe(check);
}
