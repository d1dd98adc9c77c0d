// The upgrade page's actions, as the views call them. The views read the
// run from the state: upgrade_phase, upgrade_mode, upgrade_request_id,
// upgrade_cancel_requested, upgrade_warning (the warning callout's text,
// empty for the default), the records upgrade_progress, download_progress
// and device_progress, multi_target_states, firmware_path, firmware_summary
// and force.
import {
  check_device_firmware,
  choose_local_firmware,
  download_and_inspect_firmware,
  select_all_tx_targets,
  set_force,
  switch_upgrade_mode,
  toggle_upgrade_target,
} from './firmware_check.js';
import { derive } from './page_state.js';
import { cancel_upgrade, start_upgrade } from './upgrade_run.js';

export function upgrade_actions(ports) {
  return {
    /** A visible check of the active target. */
    check: () => {
      const d = derive(ports.store.get());
      return check_device_firmware(ports, d.selected, { target: d.upgrade.activeTarget });
    },
    choose_local: () => choose_local_firmware(ports),
    /** Downloads and inspects the active target's offer under the current request id, without a write. */
    download_and_inspect: () => {
      const s = ports.store.get();
      const d = derive(s);
      const pkg = d.upgrade.firmwareUpdate?.package;
      if (!pkg || !s.upgrade_request_id) return Promise.resolve(null);
      return download_and_inspect_firmware(ports, pkg, d.upgrade.activeTarget, s.upgrade_request_id);
    },
    start: () => start_upgrade(ports),
    cancel: () => cancel_upgrade(ports),
    set_mode: (mode) => switch_upgrade_mode(ports, mode),
    set_force: (on) => set_force(ports, on),
    toggle_target: (target) => toggle_upgrade_target(ports, target),
    select_all_tx: () => select_all_tx_targets(ports),
  };
}
