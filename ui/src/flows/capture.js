// The screen capture page's flows: the receiver's capability gate, one
// capture, one remote input, the batch of capture, gesture, tap and wait
// steps, the captures folder, and the reads when the page is shown.
//
// Every flow takes its ports: { invoke, invoke_with_timeout, sleep, log, store,
// next_frame? } and reads ports.store.get() at every step.
import { default_manifest_text, parse_capture_batch } from '../logic/capture_batch.js';
import { CAPTURE_DIR_PLACEHOLDER } from '../logic/capture_page.js';
import { has_capability } from '../logic/device_model.js';
import { PAGE_TIMEOUTS } from '../foundation/timeouts.js';
import { app_install_busy } from './app_update.js';
import { read_device_info_retrying } from './device_reads.js';
import { derive, upgrade_busy } from './page_state.js';
import { error_text } from './store.js';

/** Capability bit of the receiver's version reply: screen capture over HID. */
export const UI_CAPTURE_CAPABILITY = 512;

export const CAPTURE_TIMINGS = Object.freeze({
  // The receiver's information read of the capability gate.
  info_read_ms: 4500,
  // The pause after a gesture or tap step without its own.
  step_wait_ms: 250,
  // Upper bound of the display frame before a capture (a hidden page draws no frames).
  frame_limit_ms: 100,
});

const CAPTURE_LABEL = 'rx_ui';

/** A user-started device operation holds the page (the capture batch aside). */
export function device_operations_active(state) {
  return Boolean(
    state.busy ||
      state.settings_busy ||
      state.pairing_busy ||
      state.pairing_active ||
      upgrade_busy(state) ||
      app_install_busy(state) ||
      state.capture_busy,
  );
}

/** The page's capture and input tools are off. */
export function tools_disabled(state) {
  return device_operations_active(state) || Boolean(state.batch_running);
}

/** The receiver's information says it can capture its screen. */
export function capture_capable(info) {
  return has_capability(info, UI_CAPTURE_CAPABILITY);
}

function read_rx_info(ports, rx) {
  return read_device_info_retrying(ports, rx, { target: 1, timeout: CAPTURE_TIMINGS.info_read_ms, silent: true });
}

/** The receiver when it can capture its screen, else null (with the reason logged). */
export async function require_capture_rx(ports) {
  const rx = derive(ports.store.get()).rx;
  if (!rx) {
    ports.log('HID 截图需要先连接 RX');
    return null;
  }
  const info = derive(ports.store.get()).rx_info ?? (await read_rx_info(ports, rx));
  if (!capture_capable(info)) {
    ports.log('当前 RX 固件未开启 HID 截图能力');
    return null;
  }
  return rx;
}

// Lets the browser draw once, so the busy state shows before a long request.
function display_frame(ports) {
  if (ports.next_frame) return ports.next_frame();
  return ports.sleep(0);
}

/** One capture of the receiver's screen; the result, or null. */
export async function capture_screen(ports, label, { from_batch = false } = {}) {
  if (!from_batch && tools_disabled(ports.store.get())) {
    ports.log('设备正忙，暂时不能截图');
    return null;
  }
  const rx = await require_capture_rx(ports);
  if (!rx) return null;
  ports.store.set({ capture_busy: true });
  try {
    await display_frame(ports);
    const chosen = label || ports.store.get().capture_label || CAPTURE_LABEL;
    const result = await ports.invoke_with_timeout(
      'capture_ui_screen',
      { path: rx.path, label: chosen },
      PAGE_TIMEOUTS.capture_ui_screen,
    );
    ports.store.set({ last_capture: result });
    if (!ports.store.get().capture_dir) await read_capture_dir(ports);
    ports.log(`HID 截图已保存：${result?.path ?? ''}`);
    return result;
  } catch (error) {
    ports.log(`HID 截图失败：${error_text(error)}`);
    return null;
  } finally {
    ports.store.set({ capture_busy: false });
  }
}

/** One tap or gesture on the receiver's screen; true when it was sent. */
export async function send_screen_input(ports, action, { from_batch = false } = {}) {
  if (!from_batch && tools_disabled(ports.store.get())) {
    ports.log('设备正忙，暂时不能发送 HID 输入');
    return false;
  }
  const rx = await require_capture_rx(ports);
  if (!rx) return false;
  ports.store.set({ capture_busy: true });
  try {
    await ports.invoke_with_timeout('send_ui_input', { path: rx.path, action }, PAGE_TIMEOUTS.send_ui_input);
    ports.log(action.kind === 'tap' ? `HID 点击已发送：${action.x},${action.y}` : `HID 手势已发送：${action.gesture}`);
    return true;
  } catch (error) {
    ports.log(`HID 输入失败：${error_text(error)}`);
    return false;
  } finally {
    ports.store.set({ capture_busy: false });
  }
}

// One batch step; the failure text, or null when it went through.
async function run_step(ports, step, k) {
  switch (step.type) {
    case 'capture': {
      const result = await capture_screen(ports, step.label || `step_${k}`, { from_batch: true });
      return result ? null : `第 ${k} 步截图失败`;
    }
    case 'gesture': {
      const sent = await send_screen_input(ports, { kind: 'gesture', gesture: step.gesture }, { from_batch: true });
      if (!sent) return `第 ${k} 步手势失败`;
      await ports.sleep(step.waitMs ?? CAPTURE_TIMINGS.step_wait_ms);
      return null;
    }
    case 'tap': {
      const sent = await send_screen_input(ports, { kind: 'tap', x: step.x, y: step.y }, { from_batch: true });
      if (!sent) return `第 ${k} 步点击失败`;
      await ports.sleep(step.waitMs ?? CAPTURE_TIMINGS.step_wait_ms);
      return null;
    }
    default:
      await ports.sleep(step.ms);
      return null;
  }
}

/** Runs the manifest's steps one after another; the first failing step ends the batch. */
export async function run_capture_batch(ports) {
  const state = ports.store.get();
  if (device_operations_active(state) || state.batch_running) {
    ports.log('设备正忙，暂时不能运行批量截图');
    return;
  }
  if (!(await require_capture_rx(ports))) return;
  const parsed = parse_capture_batch(ports.store.get().manifest_text);
  if (parsed.error) {
    ports.log(`批量清单解析失败：${parsed.error}`);
    return;
  }
  const steps = parsed.steps;
  const n = steps.length;
  if (n === 0) {
    ports.log('批量清单为空');
    return;
  }
  ports.store.set({ batch_running: true, batch_status: `0 / ${n}` });
  try {
    for (let k = 1; k <= n; k += 1) {
      const step = steps[k - 1];
      ports.store.set({ batch_status: `${k} / ${n} ${step.type}` });
      const failure = await run_step(ports, step, k);
      if (failure) {
        ports.store.set({ batch_status: `失败：${failure}` });
        ports.log(`批量 HID 截图失败：${failure}`);
        return;
      }
    }
    ports.store.set({ batch_status: `完成 ${n} 步` });
    ports.log(`批量 HID 截图完成：${n} 步`);
  } catch (error) {
    // A step that threw (a port failing) ends the batch like a failed step.
    const failure = error_text(error);
    ports.store.set({ batch_status: `失败：${failure}` });
    ports.log(`批量 HID 截图失败：${failure}`);
  } finally {
    ports.store.set({ batch_running: false });
  }
}

/** The captures folder as the back end names it (and remembers it), else ''. */
export async function read_capture_dir(ports) {
  try {
    const dir = await ports.invoke('get_capture_dir', {});
    ports.store.set({ capture_dir: dir });
    return dir;
  } catch (error) {
    ports.log(`读取截图目录失败：${error_text(error)}`);
    return '';
  }
}

export async function open_capture_folder(ports) {
  const folder = await read_capture_dir(ports);
  try {
    await ports.invoke('open_capture_dir', {});
    ports.log(`已打开截图目录：${folder || CAPTURE_DIR_PLACEHOLDER}`);
  } catch (error) {
    ports.log(`打开截图目录失败：${error_text(error)}`);
  }
}

/** "刷新能力": the receiver's information read again. */
export function refresh_capture_capability(ports) {
  const rx = derive(ports.store.get()).rx;
  return rx ? read_rx_info(ports, rx) : Promise.resolve(null);
}

function shown_key(state) {
  const shown = state.signed_in && state.advanced && state.page === 'uiCapture';
  return shown ? JSON.stringify([derive(state).rx?.id ?? '', state.capture_busy]) : '';
}

/**
 * While the capture page is shown, and whenever the receiver or the capture
 * flag changes there: the captures folder, and the receiver's information
 * when no capture or batch runs. Returns the stop function.
 */
export function start_capture_page_reads(ports) {
  let last = '';
  const check = (state) => {
    const key = shown_key(state);
    if (key === last) return;
    last = key;
    if (!key) return;
    read_capture_dir(ports);
    const rx = derive(state).rx;
    if (rx && !state.capture_busy && !state.batch_running) read_rx_info(ports, rx);
  };
  check(ports.store.get());
  return ports.store.subscribe(check);
}

/** What the capture page's controls call. */
export function capture_actions(ports) {
  const { store } = ports;
  return {
    capture: () => capture_screen(ports),
    input: (action) => send_screen_input(ports, action),
    tap: () => {
      const s = store.get();
      return send_screen_input(ports, { kind: 'tap', x: s.tap_x, y: s.tap_y });
    },
    run_batch: () => run_capture_batch(ports),
    refresh: () => refresh_capture_capability(ports),
    open_folder: () => open_capture_folder(ports),
    set_label: (text) => store.set({ capture_label: String(text).slice(0, 48) }),
    set_tap: (axis, value) => store.set(axis === 'x' ? { tap_x: value } : { tap_y: value }),
    set_manifest: (text) => store.set({ manifest_text: text }),
    reset_manifest: () => store.set({ manifest_text: default_manifest_text() }),
  };
}
