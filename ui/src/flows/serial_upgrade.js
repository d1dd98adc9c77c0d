// The serial upgrade of the upgrade page: serial mode, the scan of ports and
// device consoles, the choice of a port, the automatic switches of serial
// mode, and the run through the chosen console with its verdict.
//
// Every flow takes its ports: { invoke, now, log, store }.
import { format_duration } from '../foundation/format.js';
import {
  auto_chosen_port,
  merge_port_list,
  serial_scan_log_text,
  serial_transfer_log_text,
  serial_verdict,
} from '../logic/serial_console.js';
import { derive, upgrade_busy } from './page_state.js';
import { error_text } from './store.js';
import { CLEARED_PROGRESS, new_request_id, post_upgrade_progress } from './upgrade_state.js';

/** Lists the ports, then probes them for device consoles; one scan at a time. */
export async function scan_serial_consoles(ports) {
  if (ports.store.get().serial_scanning) return;
  ports.store.set({ serial_scanning: true });
  try {
    try {
      const listed = await ports.invoke('list_serial_ports', {});
      ports.store.set((s) => ({ ...s, serial_ports: merge_port_list(s.serial_ports, listed) }));
    } catch {
      // A failing port list leaves the list as it was; the probe still runs.
    }
    try {
      const list = (await ports.invoke('scan_serial_device_consoles', {})) ?? [];
      ports.store.set((s) => ({ ...s, serial_ports: list, serial_port: auto_chosen_port(s.serial_port, list) }));
      ports.log(serial_scan_log_text(list));
    } catch (error) {
      ports.log(`串口扫描失败：${error_text(error)}`);
    }
  } finally {
    ports.store.set({ serial_scanning: false });
  }
}

/** The "串口升级" button: off (and no port) when on, else on with a scan. */
export function toggle_serial_mode(ports) {
  const s = ports.store.get();
  if (s.busy || upgrade_busy(s)) return;
  if (s.serial_mode) {
    ports.store.set({ serial_mode: false, serial_port: '' });
    return;
  }
  ports.store.set({ serial_mode: true });
  scan_serial_consoles(ports);
}

/** Any listed port may be chosen, console or not; '' clears the choice. */
export function choose_serial_port(ports, port) {
  ports.store.set({ serial_port: port ?? '' });
}

/**
 * Serial mode turns itself on the first time the upgrade page is shown with
 * no device (once per page lifetime), and off whenever devices are present
 * outside advanced mode while the page is not busy. The first rule is
 * decided once per showing of the page, never while the page is busy or an
 * upgrade runs (a showing during a scan is decided when the scan ends): a
 * receiver that restarts off USB during its upgrade must not turn the next
 * start into a serial one. Returns the stop function.
 */
export function start_serial_automation(ports) {
  let showing = false;
  let undecided = false;
  const check = (s) => {
    const present = derive(s).physical.length > 0;
    const now_showing = Boolean(s.signed_in) && s.page === 'upgrade';
    if (now_showing !== showing) {
      showing = now_showing;
      undecided = now_showing;
    }
    if (undecided && !s.busy && !upgrade_busy(s)) {
      undecided = false;
      if (!s.serial_auto_scan_done && !present) {
        ports.store.set({ serial_auto_scan_done: true, serial_mode: true });
        scan_serial_consoles(ports);
        return;
      }
    }
    if (!s.advanced && s.serial_mode && present && !s.busy) {
      ports.store.set({ serial_mode: false, serial_port: '' });
    }
  };
  check(ports.store.get());
  return ports.store.subscribe(check);
}

/** The serial run through the chosen port; it cannot be cancelled from the page. */
export async function start_serial_upgrade(ports) {
  const state = ports.store.get();
  const path = (state.firmware_path ?? '').trim();
  if (!path) {
    ports.log('请先选择固件文件');
    return;
  }
  const port = state.serial_port;
  if (!port) {
    ports.log('请先在当前设备中选择串口设备');
    return;
  }
  if (!ports.store.get().firmware_summary) {
    try {
      const summary = await ports.invoke('inspect_firmware', { firmwarePath: path, target: 0 });
      ports.store.set({ firmware_summary: summary });
    } catch {
      // Without a summary the run goes on with no expected version.
    }
  }
  const expected = ports.store.get().firmware_summary?.versionName || null;
  const request_id = new_request_id(ports);
  const device = derive(ports.store.get()).selected;
  ports.store.set({
    upgrade_request_id: request_id,
    upgrade_cancel: false,
    upgrade_cancel_requested: false,
    upgrade_warning: '',
    busy: true,
    upgrade_phase: 'upgrading',
    selected_id: device?.id ?? ports.store.get().selected_id,
    run_device: device,
  });
  post_upgrade_progress(ports, 'upgrading', 0, `正在通过 ${port} 连接设备`, request_id);
  const started = ports.now();
  try {
    const result = await ports.invoke('serial_upgrade', { port, firmwarePath: path, requestId: request_id });
    ports.log(serial_transfer_log_text(port, result));
    const verdict = serial_verdict(result, expected, format_duration(ports.now() - started));
    ports.store.set({ upgrade_phase: verdict.phase, upgrade_warning: verdict.warning, ...CLEARED_PROGRESS });
    ports.log(verdict.log);
    // The port's entry then shows the console's new version.
    scan_serial_consoles(ports);
  } catch (error) {
    ports.store.set({ upgrade_phase: 'failed', ...CLEARED_PROGRESS });
    ports.log(`串口升级失败：${error_text(error)}`);
  } finally {
    ports.store.set({ busy: false, upgrade_request_id: '' });
  }
}

/** What the upgrade page's serial controls call. */
export function serial_actions(ports, select_device) {
  return {
    toggle_mode: () => toggle_serial_mode(ports),
    scan: () => scan_serial_consoles(ports),
    choose_port: (port) => choose_serial_port(ports, port),
    start: () => start_serial_upgrade(ports),
    // A device button leaves serial mode and selects the device.
    select_device: (device) => {
      if (!upgrade_busy(ports.store.get())) ports.store.set({ serial_mode: false, serial_port: '' });
      select_device(device);
    },
  };
}
