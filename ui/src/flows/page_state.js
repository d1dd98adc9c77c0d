// The page state at its defaults, and the derived values every view and flow
// reads. Fields of later pages (upgrade, capture) start at their defaults so
// that their views and flows only add behaviour.
import {
  group_physical_devices,
  page_rx,
  rx_info,
  selected_device,
  usb_transmitters,
} from '../logic/device_model.js';
import { derive_upgrade_targets } from '../logic/upgrade_targets.js';
import { default_manifest_text } from '../logic/capture_batch.js';

export const DEFAULT_APP_MANIFEST_PATH = '/downloads/rq52-tools/app/version.json';
export const DEFAULT_FIRMWARE_MANIFEST_PATH = '/downloads/rq52-tools/firmware/version.json';

export const BUSY_UPGRADE_PHASES = Object.freeze(['checking', 'downloading', 'upgrading', 'applying']);
/** The phases from the first write to the verdict: the run can no longer be stopped. */
export const WRITING_UPGRADE_PHASES = Object.freeze(['upgrading', 'applying']);

export function initial_page_state({ download_origin = '' } = {}) {
  return {
    // start and account
    splash_shown: true,
    session_checking: true,
    signed_in: false,
    // grows at every sign-out; answers of calls made in an earlier session are dropped
    session: 0,
    token: '',
    user: null,
    api_base: '',
    signin_busy: false,
    // the sign-in card's error: { key } of the account texts or { text } of the service, null for none
    signin_error: null,
    // shell
    page: 'home',
    advanced: false,
    brand_clicks: 0,
    popover_open: false,
    visible: true,
    busy: false,
    // device model
    interfaces: [],
    selected_id: '',
    // the device an upgrade run works on; selected while the run lasts, listed or not
    run_device: null,
    tree_cache: {},
    pair_cache: {},
    status_cache: {},
    info_cache: {},
    settings_cache: {},
    in_flight: { info: {}, tree: {}, pair: {}, status: {}, settings: {}, firmware: {} },
    quiet_until: 0,
    // settings page and RF pairing
    settings_busy: false,
    settings_chosen_key: '',
    pairing_busy: false,
    pairing_active: false,
    pair_slot: 1,
    pair_status: '等待操作',
    pair_state: 'idle',
    pair_run: 0,
    pair_abort: false,
    // application update
    app_version: null,
    app_update: null,
    app_update_checking: false,
    last_check_start: 0,
    app_manifest_url: download_origin + DEFAULT_APP_MANIFEST_PATH,
    install_progress: null,
    install_request_id: '',
    // diagnostics and internal pages
    log_dir: '',
    sn_text: '',
    firmware_source_url: download_origin + DEFAULT_FIRMWARE_MANIFEST_PATH,
    // upgrade page (driven by its own flows)
    upgrade_phase: 'idle',
    upgrade_mode: 'online',
    chosen_target: null,
    chosen_tx: [],
    multi_target_states: {},
    firmware_cache: {},
    firmware_summary: null,
    firmware_path: '',
    force: false,
    upgrade_request_id: '',
    upgrade_cancel: false,
    upgrade_cancel_requested: false,
    upgrade_warning: '',
    // The targets the run works on now: all of them, or the one being retried alone.
    upgrade_run_targets: [],
    last_auto_check_key: '',
    selection_by_flow: false,
    upgrade_progress: null,
    download_progress: null,
    device_progress: null,
    // serial upgrade on the upgrade page
    serial_mode: false,
    serial_scanning: false,
    serial_ports: [],
    serial_port: '',
    serial_auto_scan_done: false,
    // screen capture page
    capture_busy: false,
    batch_running: false,
    batch_status: '等待操作',
    last_capture: null,
    capture_label: 'rx_ui',
    capture_dir: '',
    tap_x: 147,
    tap_y: 63,
    manifest_text: default_manifest_text(),
  };
}

export function upgrade_busy(state) {
  return BUSY_UPGRADE_PHASES.includes(state.upgrade_phase);
}

export function upgrade_writing(state) {
  return WRITING_UPGRADE_PHASES.includes(state.upgrade_phase);
}

/**
 * While a run lasts the page refuses device changes: its device stays the
 * selected one even when a scan no longer lists it (a receiver restarting
 * into its new firmware), instead of giving way to the first device listed.
 */
function run_device(state) {
  const device = state.run_device;
  return device && upgrade_busy(state) && device.id === state.selected_id ? device : null;
}

/** Whether a scan lists this device among those the page can select. */
function listed(state, physical, device) {
  return (state.advanced ? state.interfaces : physical).some((d) => d.id === device.id);
}

const memo = new WeakMap();

/** Values derived from the state, computed once per state object. */
export function derive(state) {
  let out = memo.get(state);
  if (out) return out;
  const physical = physical_devices(state.interfaces);
  const kept = run_device(state);
  const selected = selected_device(physical, state.interfaces, state.selected_id, state.advanced, kept);
  const rx = page_rx(physical);
  out = {
    physical,
    selected,
    // the run's device while no scan lists it (restarting into its firmware)
    restarting: kept && !listed(state, physical, kept) ? kept : null,
    rx,
    usb_tx: usb_transmitters(physical),
    rx_info: rx_info(rx, state.info_cache),
    upgrade: derive_upgrade_targets({
      device: selected,
      tree: selected ? state.tree_cache[selected.id] : null,
      chosen_target: state.chosen_target,
      chosen_tx: state.chosen_tx,
      info_cache: state.info_cache,
      firmware_cache: state.firmware_cache,
    }),
  };
  memo.set(state, out);
  return out;
}

let last_interfaces = null;
let last_physical = [];
function physical_devices(interfaces) {
  if (interfaces !== last_interfaces) {
    last_interfaces = interfaces;
    last_physical = group_physical_devices(interfaces);
  }
  return last_physical;
}
