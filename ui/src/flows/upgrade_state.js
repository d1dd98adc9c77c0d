// The run state every upgrade of the page shares (USB, relay, serial): the
// request id that ties "firmware-upgrade-progress" events to the run, the
// cancel flags, the three progress records and the per-target states.
import { apply_progress_event, clamp_percent, upgrade_request_id } from '../logic/upgrade_progress.js';
import { error_text } from './store.js';

const CANCELLABLE_PHASES = ['checking', 'downloading', 'ready'];

export const CLEARED_PROGRESS = Object.freeze({ upgrade_progress: null, download_progress: null, device_progress: null });

function records_of(state) {
  return { overall: state.upgrade_progress, download: state.download_progress, device: state.device_progress };
}

function records_to_state(records) {
  return { upgrade_progress: records.overall, download_progress: records.download, device_progress: records.device };
}

/** A fresh request id for a new run. */
export function new_request_id(ports) {
  return upgrade_request_id(ports.now(), ports.random ?? Math.random);
}

/** The listener of "firmware-upgrade-progress": events of the current request only. */
export function on_upgrade_progress(ports, event) {
  ports.store.set((s) => {
    const records = records_of(s);
    const next = apply_progress_event(records, event, s.upgrade_request_id);
    return next === records ? s : { ...s, ...records_to_state(next) };
  });
}

/** Posts a progress record of the run as if the back end had sent it. */
export function post_upgrade_progress(ports, phase, percent, message, request_id = ports.store.get().upgrade_request_id) {
  if (!request_id) return;
  on_upgrade_progress(ports, { requestId: request_id, phase, percent: clamp_percent(percent), message });
}

export function clear_progress(ports) {
  ports.store.set(CLEARED_PROGRESS);
}

/** Sets phase and message of the overall and download records that belong to this request. */
export function mark_download_records(ports, request_id, change) {
  ports.store.set((s) => {
    const mark = (record) => (record && record.requestId === request_id ? { ...record, ...change } : record);
    return { ...s, upgrade_progress: mark(s.upgrade_progress), download_progress: mark(s.download_progress) };
  });
}

/** Phase "failed" and message for the overall and device records of this request. */
export function mark_device_records(ports, request_id, change) {
  ports.store.set((s) => {
    const mark = (record) => (record && record.requestId === request_id ? { ...record, ...change } : record);
    return { ...s, upgrade_progress: mark(s.upgrade_progress), device_progress: mark(s.device_progress) };
  });
}

export function is_cancelled(ports, request_id) {
  const s = ports.store.get();
  return Boolean(s.upgrade_cancel) && request_id === s.upgrade_request_id;
}

/** A cancelled run ends in "idle" without progress. */
export function end_cancelled(ports, text = '已取消固件下载') {
  ports.store.set({ upgrade_phase: 'idle', ...CLEARED_PROGRESS });
  ports.log(text);
}

/** Writes the state of each listed target; versions (target -> text) replace the shown version when given. */
export function set_target_states(ports, targets, status, message, versions) {
  ports.store.set((s) => {
    const states = { ...s.multi_target_states };
    for (const target of targets) {
      const previous = states[target];
      const version = versions && target in versions ? versions[target] : previous?.currentVersion ?? null;
      states[target] = { target, status, message, currentVersion: version ?? null };
    }
    return { ...s, multi_target_states: states };
  });
}

/**
 * The "取消" button: only while a run with a request id checks, downloads or
 * is ready. A running download is asked to stop once; the run notices the
 * flag at its next cancel point or through the download's failure.
 */
export async function cancel_upgrade(ports) {
  const s = ports.store.get();
  const id = s.upgrade_request_id;
  if (!id || !CANCELLABLE_PHASES.includes(s.upgrade_phase) || s.upgrade_cancel) return;
  ports.store.set({ upgrade_cancel: true, upgrade_cancel_requested: true });
  mark_download_records(ports, id, { message: '正在取消' });
  ports.log('正在取消当前升级任务');
  if (s.upgrade_phase !== 'downloading') return;
  try {
    await ports.invoke('cancel_firmware_update', { requestId: id });
  } catch (error) {
    ports.log(`取消下载失败：${error_text(error)}`);
  }
}

const registrations = new WeakMap();

/**
 * Registers on_upgrade_progress once for these ports; `listen(name, handler)`
 * resolves with its unlisten. Returns the function that removes it.
 */
export function register_upgrade_progress(ports, listen) {
  const existing = registrations.get(ports.store);
  if (existing) return existing;
  let unlisten = null;
  let stopped = false;
  Promise.resolve(listen('firmware-upgrade-progress', (event) => on_upgrade_progress(ports, event))).then((fn) => {
    if (stopped && typeof fn === 'function') fn();
    else unlisten = fn;
  });
  const stop = () => {
    if (stopped) return;
    stopped = true;
    registrations.delete(ports.store);
    if (typeof unlisten === 'function') unlisten();
  };
  registrations.set(ports.store, stop);
  return stop;
}

