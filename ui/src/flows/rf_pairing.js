// RF pairing runs on the receiver of the page: the all-slots sequence with
// several transmitters on USB, the single sequence, stop and clear. A run
// acts on the panel only while its id is the run counter; a stopped run
// finishes the order it has sent and then ends at its next abort check.
import {
  CAPABILITY_RF_PAIRING,
  has_capability,
  is_tx_target,
  short_device_label,
  usb_transmitters,
} from '../logic/device_model.js';
import { pair_entry_of_slot, rf_pair_error_text, slot_name, slot_ready } from '../logic/rf_pairing.js';
import { PAGE_TIMEOUTS } from '../foundation/timeouts.js';
import { refresh_device_list, refresh_device_tree, refresh_pair_info, suppress_background } from './device_reads.js';
import { derive } from './page_state.js';
import { error_text } from './store.js';

export const PAIR_TIMINGS = Object.freeze({
  usb_tx_limit: 42000,
  usb_tx_pause: 1600,
  slot_limit: 60000,
  slot_pause: 2000,
  slot_settle_pause: 750,
  slot_settle: 2000,
  final_limit: 30000,
  min_pause: 250,
  stop_to_clear: 1500,
  after_clear_quiet: 10000,
  after_clear_wait: 3000,
  all_rx_to_tx: 1600,
  between_slots: 1200,
  single_rx_to_tx: 1500,
  settle_all: 2200,
  settle_single: 2800,
  success_shown: 6000,
  user_stop_delay: 300,
  noticed_stop_delay: 1500,
  clear_confirm_quiet: 9000,
  clear_confirm_wait: 2500,
});

const ABORTED = 'RF_PAIR_ABORTED';

function label_list(devices) {
  return devices.length === 0 ? 'none' : devices.map(short_device_label).join(',');
}

function send_rf_pair(ports, device, target, action, slot, clear_first) {
  return ports.invoke_with_timeout(
    'rf_pair_control',
    { path: device.path, target, action, slot, clearFirst: clear_first },
    PAGE_TIMEOUTS.rf_pair_control,
  );
}

function panel(ports, status, state) {
  ports.store.set(state ? { pair_status: status, pair_state: state } : { pair_status: status });
}

export function create_rf_pairing(ports) {
  const { store } = ports;
  const set_timeout = ports.set_timeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clear_timeout = ports.clear_timeout ?? ((id) => clearTimeout(id));
  let success_timer = null;

  const is_current = (r) => store.get().pair_run === r;
  const cancel_success = () => {
    if (success_timer !== null) clear_timeout(success_timer);
    success_timer = null;
  };
  const show_pair_success = (text) => {
    cancel_success();
    panel(ports, text, 'success');
    success_timer = set_timeout(() => {
      success_timer = null;
      panel(ports, '等待操作', 'idle');
    }, PAIR_TIMINGS.success_shown);
  };

  const check_pair_abort = (r) => {
    const s = store.get();
    if (s.pair_abort || s.pair_run !== r) throw new Error(ABORTED);
  };

  const abortable_wait = async (duration, r, step = 250) => {
    const end = ports.now() + duration;
    for (;;) {
      const left = end - ports.now();
      if (left <= 0) break;
      check_pair_abort(r);
      await ports.sleep(Math.min(step, left));
    }
    check_pair_abort(r);
  };

  const pause_within = (ms, deadline) =>
    ports.sleep(Math.max(PAIR_TIMINGS.min_pause, Math.min(ms, deadline - ports.now())));

  const send_stop_after_completion = async (rx) => {
    try {
      await send_rf_pair(ports, rx, 1, 2, 0, false);
      ports.log('RF pair stop sent after completion');
    } catch (error) {
      ports.log(`RF pair stop after completion failed: ${rf_pair_error_text(error_text(error))}`);
    }
  };

  // A best-effort stop, sent later without anybody waiting for it. It stops
  // run `run_id`; when a newer run is active by then, sending it would only
  // break that run, so it is dropped.
  const send_stop_later = (rx, run_id, delay = 0) => {
    set_timeout(async () => {
      const s = store.get();
      if (s.pairing_active && s.pair_run !== run_id) {
        ports.log('RF pair stop skipped: newer run active');
        return;
      }
      try {
        await send_rf_pair(ports, rx, 1, 2, 0, false);
        ports.log('RF pair stop sent');
      } catch (error) {
        ports.log(`RF pair stop best-effort failed: ${rf_pair_error_text(error_text(error))}`);
      }
    }, delay);
  };

  const settle_after_pairing = async (rx, r, settle) => {
    check_pair_abort(r);
    await send_stop_after_completion(rx);
    suppress_background(ports, Math.max(9000, settle + 3000));
    await ports.sleep(settle);
    check_pair_abort(r);
  };

  const read_pairs = (rx) => ports.invoke_with_timeout('get_pair_info', { path: rx.path }, PAGE_TIMEOUTS.get_pair_info);

  const wait_usb_tx = async (n, limit, r) => {
    const end = ports.now() + limit;
    let longest = [];
    while (ports.now() < end) {
      const s = store.get();
      if (s.pair_abort || s.pair_run !== r) break;
      const physical = await refresh_device_list(ports, true);
      const txs = usb_transmitters(physical);
      if (txs.length > longest.length) longest = txs;
      if (txs.length >= n) return txs.slice(0, 4);
      panel(ports, `等待 USB TX 识别（${longest.length}/${n}）`);
      await ports.sleep(Math.max(PAIR_TIMINGS.min_pause, Math.min(PAIR_TIMINGS.usb_tx_pause, end - ports.now())));
    }
    return longest.slice(0, 4);
  };

  const wait_pair_slot_ready = async (rx, k, r) => {
    const wanted = (target) => (k === 0 ? is_tx_target(target) : target === k + 1);
    const name = k === 0 ? 'TX' : `TX${k}`;
    const deadline = ports.now() + PAIR_TIMINGS.slot_limit;
    let online_since = null;
    let was_online = false;
    let ready_count = 0;
    const logged = { online: false, delayed: false, settle: false };
    while (ports.now() < deadline) {
      check_pair_abort(r);
      const tree = (await refresh_device_tree(ports, rx, { silent: true })) ?? store.get().tree_cache[rx.id] ?? [];
      const online = tree.some((node) => wanted(node.target) && node.online);
      if (!online) {
        online_since = null;
        was_online = false;
        ready_count = 0;
        await pause_within(PAIR_TIMINGS.slot_pause, deadline);
        continue;
      }
      if (!was_online) {
        online_since = ports.now();
        ready_count = 0;
      }
      was_online = true;
      if (!logged.online) {
        logged.online = true;
        ports.log(`RF pair ${name} device-tree online, waiting audio/data ready`);
      }
      let ready = false;
      try {
        const pairs = await read_pairs(rx);
        ready =
          k === 0
            ? pairs.some((entry) => is_tx_target(entry.target) && slot_ready(entry))
            : slot_ready(pair_entry_of_slot(pairs, k));
      } catch (error) {
        if (!logged.delayed) {
          logged.delayed = true;
          ports.log(`RF pair pair-info read delayed while waiting ${name}: ${rf_pair_error_text(error_text(error))}`);
        }
      }
      if (ready) {
        ready_count += 1;
        if (ready_count >= 2) return true;
      } else {
        ready_count = 0;
        panel(ports, `等待 ${name} 音频/数据通道`);
        if (ports.now() - online_since < PAIR_TIMINGS.slot_settle) {
          if (!logged.settle) {
            logged.settle = true;
            ports.log(`RF pair ${name} online; checking audio/data ready during 2s settle`);
          }
          check_pair_abort(r);
          await pause_within(PAIR_TIMINGS.slot_settle_pause, deadline);
          continue;
        }
      }
      check_pair_abort(r);
      await pause_within(PAIR_TIMINGS.slot_pause, deadline);
    }
    return false;
  };

  const verify_pair_slots = async (rx, slots, limit, r) => {
    const deadline = ports.now() + limit;
    let ready_count = 0;
    while (ports.now() < deadline) {
      check_pair_abort(r);
      try {
        const pairs = await read_pairs(rx);
        if (slots.every((k) => slot_ready(pair_entry_of_slot(pairs, k)))) {
          ready_count += 1;
          if (ready_count >= 2) return true;
        } else {
          ready_count = 0;
        }
      } catch (error) {
        ready_count = 0;
        ports.log(`RF pair final pair-info read failed: ${rf_pair_error_text(error_text(error))}`);
      }
      check_pair_abort(r);
      await pause_within(PAIR_TIMINGS.slot_pause, deadline);
    }
    return false;
  };

  const after_result_reads = async (rx) => {
    await refresh_device_tree(ports, rx, { silent: true });
    await refresh_pair_info(ports, rx, { silent: false });
  };

  const all_slots = async (rx, usb_tx, r) => {
    const n = Math.min(usb_tx.length, 4);
    const found = await wait_usb_tx(n, PAIR_TIMINGS.usb_tx_limit, r);
    check_pair_abort(r);
    if (found.length < n) {
      panel(ports, `只识别到 ${found.length}/${n} 台 USB TX`, 'failed');
      ports.log(`RF pair all aborted: expected_usb_tx=${n}, found=${label_list(found)}`);
      return;
    }
    const slots = found.map((_, i) => i + 1);
    panel(ports, '按槽位依次配对全部 TX');
    ports.log(`RF pair all sequential start: slots=${slots.join(',')} usb_tx=${label_list(found)}`);
    await send_rf_pair(ports, rx, 1, 2, 0, false);
    await abortable_wait(PAIR_TIMINGS.stop_to_clear, r);
    check_pair_abort(r);
    await send_rf_pair(ports, rx, 1, 3, 0, false);
    suppress_background(ports, PAIR_TIMINGS.after_clear_quiet);
    await abortable_wait(PAIR_TIMINGS.after_clear_wait, r);
    for (const k of slots) {
      const tx = found[k - 1];
      check_pair_abort(r);
      panel(ports, `TX${k} 配对中`);
      ports.log(`RF pair sequential slot start: slot=${k} usb_tx=${short_device_label(tx)}`);
      try {
        await send_rf_pair(ports, rx, 1, 1, k, false);
        await abortable_wait(PAIR_TIMINGS.all_rx_to_tx, r, 250);
        await send_rf_pair(ports, tx, 2, 1, 0, true);
        ports.log(`RF pair USB TX clear/start sent: slot=${k} ${short_device_label(tx)}`);
      } catch (error) {
        if (!error_text(error).includes(ABORTED)) {
          ports.log(`RF pair slot ${k} command failed: ${rf_pair_error_text(error_text(error))}`);
        }
        throw error;
      }
      const ready = await wait_pair_slot_ready(rx, k, r);
      check_pair_abort(r);
      if (!ready) throw new Error(`TX${k} 配对超时`);
      ports.log(`RF pair sequential slot ready: slot=${k}`);
      await abortable_wait(PAIR_TIMINGS.between_slots, r, 400);
    }
    panel(ports, '等待全部 TX 音频/数据通道');
    const verified = await verify_pair_slots(rx, slots, PAIR_TIMINGS.final_limit, r);
    if (!verified) {
      suppress_background(ports, 8000);
      send_stop_later(rx, r);
      panel(ports, '部分 TX 音频/数据未就绪', 'failed');
      ports.log('RF pair sequential final verification failed: not all selected TX slots are online/audio/data ready');
      await after_result_reads(rx);
      return;
    }
    show_pair_success('全部 TX 配对成功');
    await settle_after_pairing(rx, r, PAIR_TIMINGS.settle_all);
    await after_result_reads(rx);
  };

  const single = async (rx, usb_tx, s, r) => {
    const c = slot_name(s);
    panel(ports, 'RX 配对中');
    await send_rf_pair(ports, rx, 1, 1, s, true);
    check_pair_abort(r);
    let to_start = [];
    if (s === 0) to_start = usb_tx;
    else if (usb_tx.length === 1) to_start = usb_tx;
    else if (usb_tx.length > 1) {
      ports.log(
        'RF pair USB TX command skipped: multiple USB TX detected; single-slot pairing needs explicit target selection or manual TX pairing',
      );
    }
    for (const tx of to_start) {
      check_pair_abort(r);
      await abortable_wait(PAIR_TIMINGS.single_rx_to_tx, r);
      try {
        await send_rf_pair(ports, tx, 2, 1, 0, true);
        ports.log(`RF pair USB TX command sent: ${short_device_label(tx)}`);
      } catch (error) {
        ports.log(`RF pair USB TX command failed: ${rf_pair_error_text(error_text(error))}`);
      }
    }
    panel(ports, `等待 ${c} 上线`);
    const ready = await wait_pair_slot_ready(rx, s, r);
    check_pair_abort(r);
    if (!ready) {
      suppress_background(ports, 12000);
      send_stop_later(rx, r);
      panel(ports, `${c} 配对超时`, 'failed');
      ports.log(`RF pair timeout: slot=${s}`);
      return;
    }
    show_pair_success(`${c} 配对成功`);
    ports.log(`RF pair success: slot=${s}`);
    await settle_after_pairing(rx, r, PAIR_TIMINGS.settle_single);
    await after_result_reads(rx);
  };

  async function run_rf_pairing() {
    const state = store.get();
    const d = derive(state);
    const rx = d.rx;
    if (!rx || state.pairing_busy) return;
    cancel_success();
    if (!has_capability(d.rx_info, CAPABILITY_RF_PAIRING)) {
      panel(ports, '当前固件不支持电脑端 RF 配对', 'failed');
      return;
    }
    const s = state.pair_slot;
    const usb_tx = d.usb_tx;
    const r = state.pair_run + 1;
    store.set({
      pair_run: r,
      pair_abort: false,
      pairing_active: true,
      pairing_busy: true,
      pair_state: 'running',
      pair_status: '准备中',
    });
    ports.log(`RF pair start: rx=${short_device_label(rx)} slot=${s} usb_tx=${label_list(usb_tx)}`);
    try {
      if (s === 0 && usb_tx.length > 1) await all_slots(rx, usb_tx, r);
      else await single(rx, usb_tx, s, r);
    } catch (error) {
      const text = error_text(error);
      if (text.includes(ABORTED)) {
        if (is_current(r)) {
          suppress_background(ports, 12000);
          cancel_success();
          panel(ports, '已停止 RF 配对，设备正在恢复', 'idle');
        }
        ports.log('RF pair aborted by user');
        send_stop_later(rx, r, PAIR_TIMINGS.noticed_stop_delay);
      } else {
        const m = rf_pair_error_text(text);
        if (is_current(r)) {
          suppress_background(ports, 12000);
          cancel_success();
          panel(ports, m, 'failed');
        }
        ports.log(`RF pair failed: ${m}`);
      }
    } finally {
      if (is_current(r)) store.set({ pairing_active: false, pair_abort: false, pairing_busy: false });
    }
  }

  function stop_rf_pairing() {
    const state = store.get();
    const d = derive(state);
    const rx = d.rx;
    if (!rx || !(state.pairing_busy || has_capability(d.rx_info, CAPABILITY_RF_PAIRING))) return;
    cancel_success();
    const stopped = state.pair_run;
    store.set({ pair_run: stopped + 1, pair_abort: true, pairing_active: false });
    suppress_background(ports, 12000);
    store.set({ pairing_busy: false, pair_status: '已停止 RF 配对，设备正在恢复', pair_state: 'idle' });
    ports.log('RF pair stop requested by user');
    // The stop belongs to the run counter as it was before this stop: the
    // run it ends, not one started after it.
    send_stop_later(rx, stopped, PAIR_TIMINGS.user_stop_delay);
  }

  async function clear_rf_pairing() {
    const state = store.get();
    const rx = derive(state).rx;
    if (!rx || state.pairing_busy) return;
    cancel_success();
    store.set({ pairing_busy: true, pair_state: 'running', pair_status: '清除 RF 配对记录中' });
    try {
      await send_rf_pair(ports, rx, 1, 3, 0, false);
      suppress_background(ports, 12000);
      panel(ports, 'RF 配对记录已清除', 'idle');
      ports.log('RF pair clear sent');
      await after_result_reads(rx);
    } catch (error) {
      const m = rf_pair_error_text(error_text(error));
      ports.log(`RF pair clear command delayed: ${m}`);
      panel(ports, '清除命令已发送，正在确认结果');
      suppress_background(ports, PAIR_TIMINGS.clear_confirm_quiet);
      await ports.sleep(PAIR_TIMINGS.clear_confirm_wait);
      const tree = await refresh_device_tree(ports, rx, { silent: true });
      const tree_cleared = tree !== null && !tree.some((n) => is_tx_target(n.target) && (n.present || n.online));
      const pairs = await refresh_pair_info(ports, rx, { silent: true });
      const pairs_cleared = pairs.length > 0 && !pairs.some((e) => e.paired || e.online);
      if (tree_cleared || pairs_cleared) {
        panel(ports, 'RF 配对记录已清除（设备响应较慢）', 'idle');
        ports.log('RF pair clear confirmed after delayed response');
      } else {
        panel(ports, m, 'failed');
        ports.log(`RF pair clear failed: ${m}`);
      }
    } finally {
      store.set({ pairing_busy: false });
    }
  }

  return { run_rf_pairing, stop_rf_pairing, clear_rf_pairing, wait_pair_slot_ready, verify_pair_slots, wait_usb_tx };
}
