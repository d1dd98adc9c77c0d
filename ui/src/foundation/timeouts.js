// Page-side waits for the commands that get one. The back-end job is not
// cancelled when the page stops waiting; every other command is awaited
// without a limit.
export const DEFAULT_INVOKE_LIMIT_MS = 2500;

export const PAGE_TIMEOUTS = Object.freeze({
  scan_devices: 7000,
  get_device_tree: 2800,
  get_pair_info: 3200,
  get_status: 2600,
  get_device_info: 4500,
  get_device_info_channel_wait: 3000,
  get_device_info_upgrade_confirm: 5000,
  get_upgrade_state: 1800,
  get_device_settings: 9500,
  set_device_settings: 9500,
  apply_tx_global_settings: 12500,
  rf_pair_control: 7200,
  capture_ui_screen: 120000,
  send_ui_input: 5000,
});
