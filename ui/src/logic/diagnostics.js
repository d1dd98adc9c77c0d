// The diagnostics file's content: a picture of the page state at the moment
// of the export, nothing read from the devices.
import { target_label } from './device_model.js';

const TARGET_NAMES = new Set([0, 1, 2, 3, 4, 5, 6]);

/**
 * The 21 keys in their order. `state` carries the page log, the raw
 * interfaces, the selected device, the tree and status caches, the upgrade
 * state and the derived upgrade targets (`upgrade`, from derive_upgrade_targets).
 */
export function build_diagnostics_payload(state) {
  const device = state.selected ?? null;
  const upgrade = state.upgrade ?? {};
  const target = device ? upgrade.selectedTarget ?? 0 : 0;
  const payload = {
    logs: state.logs ?? [],
    devices: state.devices ?? [],
  };
  if (device) payload.selected = device;
  Object.assign(payload, {
    selectedTarget: target,
    selectedTargets: upgrade.selectedTargets ?? [],
    selectedTargetName: device && TARGET_NAMES.has(target) ? target_label(target) : null,
    selectedTargetLabel: upgrade.selectedTargetLabel ?? null,
    nodes: (device && state.tree_cache?.[device.id]) || [],
    status: (device && state.status_cache?.[device.id]) || {},
    deviceInfo: upgrade.deviceInfo ?? null,
    firmwareUpdate: upgrade.firmwareUpdate ?? null,
    firmwareSummary: state.firmware_summary ?? null,
    upgradeMode: state.upgrade_mode ?? 'online',
    activeUpgradeKind: upgrade.activeUpgradeKind ?? 'unknown',
    activeInfoKey: device ? upgrade.activeInfoKey ?? '' : '',
    activeFirmwareUpdateKey: device ? upgrade.activeFirmwareUpdateKey ?? '' : '',
    upgradeTargetOptions: upgrade.upgradeTargetOptions ?? [],
    multiTargetStates: state.multi_target_states ?? {},
    nodesById: state.tree_cache ?? {},
    selectedSource: device?.source ?? null,
    deviceProgress: state.device_progress ?? null,
  });
  return payload;
}
