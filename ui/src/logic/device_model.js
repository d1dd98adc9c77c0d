// The page's model of what is connected: interfaces grouped into physical
// devices, their order and selection, targets and their keys, tree and pair
// helpers, labels and version texts. Pure functions only; the reads that fill
// the caches live in flows/.
//
// A device is a `HidDeviceEntry` as `scan_devices` returns it. Caches are
// plain objects keyed by text (a device id, a target key), replaced on every
// change, never changed in place.
import { SOURCE_LOCALE } from '../i18n/locales.js';
import { say, word } from '../i18n/translate.js';
import { RX_RENDER_URL, TX_RENDER_URL } from '../page_images.js';

export const TX_TARGETS = Object.freeze([2, 3, 4, 5]);

const TARGET_LABELS = Object.freeze({ 0: '本机', 1: 'RX', 2: 'TX1', 3: 'TX2', 4: 'TX3', 5: 'TX4', 6: '充电盒' });

const KIND_OF_SOURCE = Object.freeze({ 'RX USB': 'rx', 'TX USB': 'tx', 'BOX USB': 'box' });
const OWN_TARGET = Object.freeze({ rx: 1, tx: 2, box: 6, unknown: 0 });
const KIND_ORDER = Object.freeze({ rx: 0, tx: 1, box: 2, unknown: 3 });

export const CAPABILITY_RF_PAIRING = 128;

/** "rx", "tx", "box" from the interface's source; "unknown" otherwise or without a device. */
export function device_kind(device) {
  if (!device) return 'unknown';
  return KIND_OF_SOURCE[device.source] ?? 'unknown';
}

export function own_target(device) {
  return OWN_TARGET[device_kind(device)];
}

export function is_tx_target(target) {
  return target >= 2 && target <= 5;
}

/** The kind a target number stands for; outside 1-6 the kind of the device. */
export function target_kind(target, device) {
  if (target === 1) return 'rx';
  if (is_tx_target(target)) return 'tx';
  if (target === 6) return 'box';
  return device_kind(device);
}

/** The receiver relays commands for its transmitters over RF. */
export function is_relay_target(device, target) {
  return device_kind(device) === 'rx' && is_tx_target(target);
}

/** The label of a target number ("TX" and the target minus one outside the table). */
export function target_label(target) {
  return TARGET_LABELS[target] ?? `TX${target - 1}`;
}

export function tx_mask_bit(target) {
  return is_tx_target(target) ? 1 << (target - 2) : 0;
}

export function tx_mask(targets) {
  return (targets ?? []).reduce((mask, target) => mask | tx_mask_bit(target), 0);
}

export function mask_has_target(mask, target) {
  if (mask === null || mask === undefined) return false;
  const bit = tx_mask_bit(target);
  return bit !== 0 && (mask & bit) !== 0;
}

/** Collection number n from the first "Col" + two hex digits of the path (99 without); +100 on vendor pages. */
export function interface_rank(device) {
  const found = /Col([0-9A-Fa-f]{2})/.exec(device?.path ?? '');
  const n = found ? parseInt(found[1], 16) : 99;
  return (device?.usagePage ?? 0) < 0xff00 ? n : 100 + n;
}

/** The physical id, or a fallback that holds the path (so such interfaces never group). */
export function physical_key(device) {
  if (device.physicalId) return device.physicalId;
  return [
    device.source ?? '',
    device.product ?? '',
    device.path ?? '',
    (device.vid ?? 0).toString(16),
    (device.pid ?? 0).toString(16),
  ].join('|');
}

function better_representative(current, candidate) {
  if (!current.protocolOk && candidate.protocolOk) return true;
  return current.protocolOk === candidate.protocolOk && interface_rank(candidate) < interface_rank(current);
}

/** One representative interface per physical key, sorted. */
export function group_physical_devices(interfaces) {
  const order = [];
  const chosen = new Map();
  for (const entry of interfaces ?? []) {
    const key = physical_key(entry);
    const current = chosen.get(key);
    if (!current) {
      order.push(key);
      chosen.set(key, entry);
    } else if (better_representative(current, entry)) {
      chosen.set(key, entry);
    }
  }
  return sort_physical_devices(order.map((key) => chosen.get(key)));
}

/** Stable: kind, then serial (locale-aware, not numeric), then interface rank. */
export function sort_physical_devices(devices) {
  return [...devices].sort((a, b) => {
    const kind = KIND_ORDER[device_kind(a)] - KIND_ORDER[device_kind(b)];
    if (kind !== 0) return kind;
    const serial = (a.serial ?? '').localeCompare(b.serial ?? '');
    if (serial !== 0) return serial;
    return interface_rank(a) - interface_rank(b);
  });
}

/** The selection after a scan: same id, same physical device, first RX, first device, none. */
export function select_device(devices, selected_id, current) {
  const list = devices ?? [];
  const same = list.find((d) => d.id === selected_id);
  if (same) return same;
  if (current) {
    const key = physical_key(current);
    const same_device = list.find((d) => physical_key(d) === key);
    if (same_device) return same_device;
  }
  return list.find((d) => device_kind(d) === 'rx') ?? list[0] ?? null;
}

/**
 * The selected device of the page: the entry of the selected id among the
 * physical devices (or among all interfaces in the advanced mode), else the
 * kept device (an upgrade run's device while it is away restarting), else
 * the first physical device, else none.
 */
export function selected_device(physical, interfaces, selected_id, advanced, kept = null) {
  const pool = advanced ? interfaces ?? [] : physical ?? [];
  return pool.find((d) => d.id === selected_id) ?? kept ?? (physical ?? [])[0] ?? null;
}

/** The RX of the page: the first physical receiver. */
export function page_rx(physical) {
  return (physical ?? []).find((d) => device_kind(d) === 'rx') ?? null;
}

export function usb_transmitters(physical) {
  return (physical ?? []).filter((d) => device_kind(d) === 'tx');
}

export function target_info_key(device, target) {
  return device ? `${device.id}|target:${target}` : '';
}

export function settings_key(device, target) {
  return device ? `${device.id}|settings:${target}` : '';
}

/** The information of the RX of the page at target 1, else under its id. */
export function rx_info(rx, info_cache) {
  if (!rx) return null;
  return info_cache?.[target_info_key(rx, 1)] ?? info_cache?.[rx.id] ?? null;
}

export function has_capability(info, bit) {
  return typeof info?.capabilities === 'number' && (info.capabilities & bit) !== 0;
}

/** Every device's own target and, for a receiver or box, its TX targets (all, or those online in its tree). */
export function device_target_keys(devices, tree_cache, all_slots) {
  const keys = new Set();
  for (const device of devices ?? []) {
    const targets = [own_target(device)];
    const kind = device_kind(device);
    if (kind === 'rx' || kind === 'box') {
      if (all_slots) targets.push(...TX_TARGETS);
      else targets.push(...online_tx_targets(tree_cache?.[device.id]));
    }
    for (const target of targets) {
      if (target !== 0) keys.add(target_info_key(device, target));
    }
  }
  return keys;
}

export function tree_target_online(tree, target) {
  return (tree ?? []).some((node) => node.target === target && node.present && node.online);
}

export function online_tx_targets(tree) {
  return (tree ?? [])
    .filter((node) => is_tx_target(node.target) && node.present && node.online)
    .map((node) => node.target)
    .sort((a, b) => a - b);
}

/** The pair table as the page shows it: TX online and channel states from the tree when it has the RX. */
export function merge_pair_with_tree(pairs, tree) {
  const list = pairs ?? [];
  if (!(tree ?? []).some((node) => node.target === 1)) return list;
  return list.map((entry) => {
    if (!is_tx_target(entry.target)) return entry;
    const online = tree_target_online(tree, entry.target);
    return online ? { ...entry, online } : { ...entry, online, audioReady: false, dataReady: false };
  });
}

/** TX entries paired and online, ascending by target; as targets, or as labels. */
export function paired_online_tx(pairs, as_labels = false) {
  const entries = (pairs ?? [])
    .filter((entry) => is_tx_target(entry.target) && entry.paired && entry.online)
    .sort((a, b) => a.target - b.target);
  return as_labels ? entries.map(pair_entry_label) : entries.map((entry) => entry.target);
}

export function pair_entry_label(entry) {
  return TARGET_LABELS[entry.target] ?? (entry.name || `TX${entry.slot}`);
}

export function battery_text(value, fallback = '等待电量') {
  return value === null || value === undefined ? fallback : `${value}%`;
}

const DISPLAY_NAME = { rx: 'Varnel Corvo Prime RX', tx: 'Varnel Corvo Prime TX', box: 'Varnel 充电盒', unknown: 'Varnel 设备' };
const KIND_LABEL = { rx: 'RX 接收器', tx: 'TX 发射器', box: '充电盒', unknown: '未知设备' };
const HERO_LABEL = { rx: 'RX 接收器', tx: 'TX 发射器', box: '充电盒', unknown: 'Varnel Corvo Prime' };

export function device_display_name(device) {
  if (!device) return '未连接设备';
  const product = (device.product ?? '').trim();
  return product ? device.product : DISPLAY_NAME[device_kind(device)];
}

export function device_kind_label(device) {
  return device ? KIND_LABEL[device_kind(device)] : '未知设备';
}

export function device_hero_label(device) {
  return device ? HERO_LABEL[device_kind(device)] : 'Varnel Corvo Prime';
}

export function device_render(device) {
  return device_kind(device) === 'tx' ? TX_RENDER_URL : RX_RENDER_URL;
}

function kind_word(device) {
  const kind = device_kind(device);
  return kind === 'unknown' ? 'USB' : kind.toUpperCase();
}

function last_four(text) {
  return [...text].slice(-4).join('');
}

/** "RX 1234 #abcd": kind, last four of the serial, "#" and last four of the physical id. */
export function short_device_label(device) {
  let label = kind_word(device);
  if (device?.serial !== null && device?.serial !== undefined) label += ` ${last_four(device.serial)}`;
  if (device?.physicalId) label += ` #${last_four(device.physicalId)}`;
  return label;
}

/** The kind with the serial's last four (or "#" and the physical id's), and a slot label in parentheses of the locale. */
export function compact_device_label(device, slot_label, locale = SOURCE_LOCALE) {
  let label = kind_word(device);
  if (device?.serial !== null && device?.serial !== undefined) label += ` ${last_four(device.serial)}`;
  else if (device?.physicalId) label += ` #${last_four(device.physicalId)}`;
  return slot_label ? say(locale, '{label}（{slot}）', { label, slot: slot_label }) : label;
}

/**
 * The subtitle under every page title, in the locale: the product names the
 * devices report are shown as they came, the page's own words and joins
 * are the locale's.
 */
export function connection_summary(devices, pair_cache, tree_cache, selected, locale = SOURCE_LOCALE) {
  const list = devices ?? [];
  if (list.length === 0) return word(locale, '请连接 Varnel 设备');
  if (list.length === 1) {
    const device = selected ?? list[0];
    const product = (device?.product ?? '').trim();
    return `${product ? device.product : word(locale, device_display_name(device))} · ${word(locale, device_kind_label(device))}`;
  }
  const rx = list.find((d) => device_kind(d) === 'rx');
  const tree = rx ? tree_cache?.[rx.id] : undefined;
  const slot_labels = online_tx_targets(tree).map(target_label);
  const second_choice = rx ? paired_online_tx(merge_pair_with_tree(pair_cache?.[rx.id], tree), true) : [];
  let n = 0;
  const parts = list.map((device) => {
    if (device_kind(device) !== 'tx') return compact_device_label(device);
    const index = n++;
    return compact_device_label(device, slot_labels[index] ?? second_choice[index], locale);
  });
  return say(locale, '已连接 {n} 个设备：{devices}', { n: list.length, devices: parts.join(word(locale, '、')) });
}

/**
 * The subtitle while an upgrade run's device restarts and no scan lists it:
 * the device under upgrade first, then what is connected besides it.
 */
export function restarting_summary(device, others_summary, others_count, locale = SOURCE_LOCALE) {
  const head = say(locale, '正在重启：{device}', { device: compact_device_label(device, '', locale) });
  return others_count > 0 ? `${head} · ${others_summary}` : head;
}

export function devices_log_text(devices) {
  const list = devices ?? [];
  if (list.length === 0) return 'none';
  return list
    .map(
      (d) =>
        `${short_device_label(d)} source=${d.source} serial=${d.serial ?? 'no-serial'} ` +
        `physical=${d.physicalId || 'none'} protocol=${d.protocolOk ? 1 : 0}`,
    )
    .join('; ');
}

/** "V{b2}.{b1}.{b0}" of the low three bytes; none when absent or all zero. */
export function version_code_text(code) {
  if (code === null || code === undefined) return null;
  const b2 = (code >>> 16) & 0xff;
  const b1 = (code >>> 8) & 0xff;
  const b0 = code & 0xff;
  if (b2 === 0 && b1 === 0 && b0 === 0) return null;
  return `V${b2}.${b1}.${b0}`;
}

export function normalize_version_text(text) {
  if (text === null || text === undefined) return null;
  const trimmed = String(text).trim();
  if (trimmed === '' || trimmed === '未知') return null;
  if (/^0x/i.test(trimmed) && /^[0-9a-f]+$/i.test(trimmed.slice(2))) {
    return version_code_text(parseInt(trimmed.slice(2), 16)) ?? trimmed;
  }
  return trimmed;
}

function name_and_code(info) {
  return { name: normalize_version_text(info.versionName), code: version_code_text(info.versionCode) };
}

function name_differs(name, code) {
  return (normalize_version_text(name) ?? '').toLowerCase() !== code.toLowerCase();
}

/** The version shown for a device or target everywhere. */
export function device_version_text(info) {
  if (!info) return null;
  const { name, code } = name_and_code(info);
  if (name && code && name_differs(name, code)) return code;
  return name ?? code ?? normalize_version_text(info.versionDisplay);
}

export function version_code_name_differ(info) {
  if (!info) return false;
  const { name, code } = name_and_code(info);
  return Boolean(name && code && name_differs(name, code));
}

export function raw_version_text(info) {
  if (!info) return 'code=未知，name=未知';
  const code =
    info.versionCode === null || info.versionCode === undefined
      ? '未知'
      : `0x${(info.versionCode >>> 0).toString(16).padStart(8, '0')}`;
  const shown = (text) => (text === null || text === undefined || text === '' ? '未上报' : text);
  return `code=${code}，name=${shown(info.versionName)}，display=${shown(info.versionDisplay)}`;
}
