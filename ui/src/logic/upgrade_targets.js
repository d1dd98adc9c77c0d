// The targets of the selected device that the upgrade page and the
// diagnostics work on: the options, the chosen single target and TX list, the
// active target with its kind and keys, its cached information and the labels.
// Pure functions of the page state.
import {
  device_kind,
  device_version_text,
  is_tx_target,
  own_target,
  target_info_key,
  target_label,
} from './device_model.js';
import { fill } from '../i18n/translate.js';

const KIND_TEXT = Object.freeze({ rx: 'RX', tx: 'TX', box: '充电盒', unknown: '设备' });

/** The device's kind as a word, for labels of targets outside the table. */
export function device_kind_text(device) {
  return KIND_TEXT[device_kind(device)];
}

function is_hub(device) {
  const kind = device_kind(device);
  return kind === 'rx' || kind === 'box';
}

/** The device's own target, then (for a receiver or case) its present and online TX targets. */
export function upgrade_target_options(device, tree) {
  if (!device) return [];
  const own = own_target(device);
  const options = [{ target: own, name: target_label(own), present: true, online: true }];
  if (is_hub(device)) {
    const seen = new Set([own]);
    for (const node of tree ?? []) {
      if (!is_tx_target(node.target) || !node.present || !node.online || seen.has(node.target)) continue;
      seen.add(node.target);
      options.push({ target: node.target, name: target_label(node.target), present: true, online: true });
    }
  }
  return options;
}

export function selected_target(device, options, chosen_target) {
  if (!device) return 0;
  if (chosen_target !== null && chosen_target !== undefined && options.some((o) => o.target === chosen_target)) {
    return chosen_target;
  }
  return own_target(device);
}

export function selected_targets(device, options, chosen_target, chosen_tx) {
  if (is_hub(device)) {
    const listed = (chosen_tx ?? []).filter((t) => is_tx_target(t) && options.some((o) => o.target === t));
    if (listed.length > 0) return listed;
  }
  const single = selected_target(device, options, chosen_target);
  return single !== 0 ? [single] : [];
}

export function active_target(targets, single) {
  return targets.length > 0 ? targets[0] : single;
}

export function active_upgrade_kind(target, device) {
  if (target === 1) return 'rx';
  if (is_tx_target(target)) return 'tx';
  if (target === 6) return 'box';
  return device_kind(device);
}

/** The information cached for the active target (the own target also under the device id). */
export function active_device_info(device, target, info_cache) {
  if (!device) return null;
  const cached = info_cache?.[target_info_key(device, target)];
  if (cached) return cached;
  return target === own_target(device) ? info_cache?.[device.id] ?? null : null;
}

/**
 * What the page shows for the selected targets' version, kept apart by kind:
 * `{ version }` is the device's value, drawn as it came; `{ targets: n }` a
 * count of TX targets and `{ waiting: true }` a TX that has not reported,
 * both in the page's own words (see version_label_words). None while
 * nothing is known.
 */
export function upgrade_version_label(device, targets, active, info) {
  const tx_count = targets.filter(is_tx_target).length;
  if (is_hub(device) && tx_count > 1) return { targets: targets.length };
  const text = device_version_text(info);
  if (text) return { version: text };
  if (is_hub(device) && is_tx_target(active)) return { waiting: true };
  return null;
}

/** The page's words of a version label that is not a version: "{n} 个 TX 目标", "等待 TX 上报"; else null. */
export function version_label_words(label) {
  if (label?.targets) return fill('{n} 个 TX 目标', { n: label.targets });
  if (label?.waiting) return '等待 TX 上报';
  return null;
}

export function selected_target_label(device, targets, active) {
  if (targets.length > 1) return targets.map(target_label).join(', ');
  if (device) return target_label(active);
  return '设备';
}

/**
 * Everything derived about the upgrade targets, in one record. `state` holds
 * the selected device, its tree, the chosen single target and TX list, and
 * the info and firmware caches.
 */
export function derive_upgrade_targets({ device, tree, chosen_target, chosen_tx, info_cache, firmware_cache }) {
  const options = upgrade_target_options(device, tree);
  const single = selected_target(device, options, chosen_target);
  const targets = device ? selected_targets(device, options, chosen_target, chosen_tx) : [];
  const active = active_target(targets, single);
  const info = active_device_info(device, active, info_cache);
  const key = target_info_key(device, active);
  return {
    upgradeTargetOptions: options,
    selectedTarget: single,
    selectedTargets: targets,
    activeTarget: active,
    activeUpgradeKind: active_upgrade_kind(active, device),
    activeInfoKey: key,
    activeFirmwareUpdateKey: key,
    deviceInfo: info,
    firmwareUpdate: (key && firmware_cache?.[key]) || null,
    versionLabel: upgrade_version_label(device, targets, active, info),
    selectedTargetLabel: selected_target_label(device, targets, active),
  };
}
