// The automatic reads: the scan timer, the reads that follow a selection
// change, the pair-table read of a receiver without one, and the tree reads
// of the upgrade page. Each trigger watches the values it depends on and
// runs when they change; each timer is re-armed when its inputs change.
//
// start_polling(ports) returns the function that stops everything. Timers
// come from ports.set_timeout / ports.clear_timeout (the globals by default).
import { device_kind } from '../logic/device_model.js';
import {
  is_background_quiet,
  read_device_info_retrying,
  refresh_device_list,
  refresh_device_tree,
  refresh_pair_info,
} from './device_reads.js';
import { derive, upgrade_busy } from './page_state.js';

export const SCAN_PERIOD_EMPTY_MS = 2000;
export const SCAN_PERIOD_MS = 10000;
export const UPGRADE_BURST_STEP_MS = 2000;
export const UPGRADE_BURST_MS = 15000;
export const UPGRADE_TREE_PERIOD_MS = 30000;

function same(a, b) {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => same(v, b[i]));
  return Object.is(a, b);
}

/** Calls `run(next, prev)` whenever `pick(state)` changes (and once at the start when `initial`). */
function watch(store, pick, run, initial = false) {
  let last = pick(store.get());
  if (initial) run(last, undefined);
  return store.subscribe((state) => {
    const next = pick(state);
    if (same(next, last)) return;
    const prev = last;
    last = next;
    run(next, prev);
  });
}

export function start_polling(ports) {
  const set_timeout = ports.set_timeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clear_timeout = ports.clear_timeout ?? ((id) => clearTimeout(id));
  const { store } = ports;
  const stops = [];
  const timers = new Set();
  const later = (fn, ms) => {
    const id = set_timeout(() => {
      timers.delete(id);
      fn();
    }, ms);
    timers.add(id);
    return id;
  };
  const cancel = (id) => {
    if (id === null || id === undefined) return;
    timers.delete(id);
    clear_timeout(id);
  };
  const quiet = () => is_background_quiet(ports);
  // Every trigger needs a signed-in user; signed out, the page reads nothing.
  const held_back = () => !store.get().signed_in || quiet();

  // Sign-in: one visible scan.
  stops.push(
    watch(store, (s) => s.signed_in, (signed_in) => {
      if (signed_in) refresh_device_list(ports, false);
    }, true),
  );

  // The scan timer.
  let scan_timer = null;
  let scan_running = false;
  const arm_scan = () => {
    cancel(scan_timer);
    scan_timer = null;
    const state = store.get();
    if (!state.signed_in) return;
    const period = derive(state).physical.length === 0 ? SCAN_PERIOD_EMPTY_MS : SCAN_PERIOD_MS;
    scan_timer = later(async () => {
      scan_timer = null;
      const s = store.get();
      const skip =
        scan_running || s.busy || s.settings_busy || s.capture_busy || quiet() || upgrade_busy(s) || !s.visible;
      if (!skip) {
        scan_running = true;
        try {
          await refresh_device_list(ports, true);
        } finally {
          scan_running = false;
        }
      }
      if (scan_timer === null) arm_scan();
    }, period);
  };
  stops.push(
    watch(
      store,
      (s) => [s.signed_in, s.busy, s.settings_busy, s.capture_busy, s.upgrade_phase, derive(s).physical.length],
      arm_scan,
      true,
    ),
  );

  // The selected device's path changes: its information and tree.
  stops.push(
    watch(store, (s) => derive(s).selected?.path ?? '', (path) => {
      if (!path || held_back()) return;
      const device = derive(store.get()).selected;
      read_device_info_retrying(ports, device, { silent: true });
      refresh_device_tree(ports, device, { silent: true });
    }, true),
  );

  // The selected targets, the phase or the capture flag change: information of each selected target.
  stops.push(
    watch(
      store,
      (s) => {
        const d = derive(s);
        return [d.selected?.path ?? '', d.upgrade.selectedTarget, d.upgrade.selectedTargets, s.upgrade_phase, s.capture_busy];
      },
      () => {
        const s = store.get();
        const d = derive(s);
        if (!d.selected || s.capture_busy || upgrade_busy(s) || held_back()) return;
        const targets = d.upgrade.selectedTargets.length > 0 ? d.upgrade.selectedTargets : [d.upgrade.selectedTarget];
        for (const target of targets) read_device_info_retrying(ports, d.selected, { target, silent: true });
      },
      true,
    ),
  );

  // A receiver without a pair table gets one.
  stops.push(
    watch(store, (s) => [s.pair_cache, derive(s).physical], () => {
      if (held_back()) return;
      const s = store.get();
      const rx = derive(s).rx;
      if (rx && !(rx.id in s.pair_cache)) refresh_pair_info(ports, rx, { silent: true });
    }, true),
  );

  // The upgrade page: a tree read when it is shown or the selection or phase
  // changes, a burst for a receiver or case, and a slow timer after it.
  let burst_timer = null;
  let slow_timer = null;
  let upgrade_tree_running = false;
  const upgrade_tree_read = async () => {
    const s = store.get();
    if (upgrade_tree_running || !s.visible || upgrade_busy(s) || held_back()) return;
    upgrade_tree_running = true;
    try {
      await refresh_device_tree(ports, derive(s).selected, { silent: true });
    } finally {
      upgrade_tree_running = false;
    }
  };
  const stop_upgrade_timers = () => {
    cancel(burst_timer);
    cancel(slow_timer);
    burst_timer = slow_timer = null;
  };
  stops.push(
    watch(
      store,
      (s) => [s.page === 'upgrade', derive(s).selected?.path ?? '', s.upgrade_phase],
      ([shown]) => {
        stop_upgrade_timers();
        if (!shown) return;
        const s = store.get();
        const device = derive(s).selected;
        if (!device || upgrade_busy(s) || held_back()) return;
        const kind = device_kind(device);
        if (kind !== 'rx' && kind !== 'box') {
          refresh_device_tree(ports, device, { silent: true });
          return;
        }
        const burst_start = ports.now();
        const burst_step = () => {
          upgrade_tree_read();
          if (ports.now() - burst_start + UPGRADE_BURST_STEP_MS <= UPGRADE_BURST_MS) {
            burst_timer = later(burst_step, UPGRADE_BURST_STEP_MS);
          } else {
            burst_timer = null;
          }
        };
        burst_step();
        const slow_step = () => {
          upgrade_tree_read();
          slow_timer = later(slow_step, UPGRADE_TREE_PERIOD_MS);
        };
        slow_timer = later(slow_step, UPGRADE_TREE_PERIOD_MS);
      },
      true,
    ),
  );

  return () => {
    for (const stop of stops) stop();
    for (const id of [...timers]) cancel(id);
  };
}
