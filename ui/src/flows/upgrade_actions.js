// The upgrade page's actions, as the views call them. The views read the
// run from the state: upgrade_phase, upgrade_mode, upgrade_request_id,
// upgrade_cancel_requested, upgrade_warning (the warning callout's text,
// empty for the default), the records upgrade_progress, download_progress
// and device_progress, multi_target_states, firmware_path, firmware_summary
// and force.
import {
  choose_local_firmware,
  select_all_tx_targets,
  set_force,
  switch_upgrade_mode,
  toggle_upgrade_target,
} from './firmware_check.js';
import { cancel_upgrade, start_upgrade } from './upgrade_run.js';

export function upgrade_actions(ports) {
  return {
    choose_local: () => choose_local_firmware(ports),
    start: () => start_upgrade(ports),
    cancel: () => cancel_upgrade(ports),
    set_mode: (mode) => switch_upgrade_mode(ports, mode),
    set_force: (on) => set_force(ports, on),
    toggle_target: (target) => toggle_upgrade_target(ports, target),
    select_all_tx: () => select_all_tx_targets(ports),
  };
}
