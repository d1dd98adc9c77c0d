// Firmware choice on the upgrade page: the version verdict of a file against
// a device, labels, whether the latest offer is already installed, whether
// force is needed, the target toggles and the "有新固件" dot.
import {
  device_kind,
  device_version_text,
  is_tx_target,
  normalize_version_text,
  own_target,
  target_info_key,
  tree_target_online,
} from './device_model.js';

/** A version code text: decimal, or hexadecimal after a leading "0x" in any case; none otherwise. */
export function parse_version_code_text(text) {
  if (text === null || text === undefined) return null;
  const t = String(text).trim();
  if (/^0x[0-9a-f]+$/i.test(t)) return parseInt(t.slice(2), 16);
  if (/^[0-9]+$/.test(t)) return parseInt(t, 10);
  return null;
}

/** Every run of decimal digits of a name, after one leading "V" or "v". */
export function version_parts(name) {
  if (name === null || name === undefined) return [];
  const t = String(name).trim().replace(/^[Vv]/, '');
  return (t.match(/[0-9]+/g) ?? []).map(Number);
}

function compare_parts(a, b) {
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

const VERDICT = { 1: 'upgrade', 0: 'same', '-1': 'downgrade' };

/** "upgrade", "same", "downgrade" or "unknown": the file's version against the device's. */
export function compare_firmware_version(summary, info) {
  if (!summary || !info) return 'unknown';
  const file_code = parse_version_code_text(summary.versionCode);
  if (file_code !== null && info.versionCode !== null && info.versionCode !== undefined) {
    return VERDICT[Math.sign(file_code - info.versionCode)];
  }
  const a = version_parts(summary.versionName);
  const b = version_parts(info.versionName);
  if (a.length === 0 || b.length === 0) return 'unknown';
  return VERDICT[compare_parts(a, b)];
}

export function firmware_verdict_label(verdict, payload_embedded = true) {
  if (!payload_embedded) return '缺少 USB 升级数据，请选择 ota_upd.bin';
  return { upgrade: '可升级', same: '已是当前版本', downgrade: '固件版本较低' }[verdict] ?? '版本无法确认';
}

/** The latest version's parts compare as an upgrade against the current's. */
export function is_newer_version(latest, current) {
  const a = version_parts(latest);
  const b = version_parts(current);
  return a.length > 0 && b.length > 0 && compare_parts(a, b) > 0;
}

export function firmware_version_text(summary) {
  if (!summary) return null;
  return (
    normalize_version_text(summary.versionName) ??
    normalize_version_text(summary.firmwareVersionDisplay) ??
    normalize_version_text(summary.versionCode)
  );
}

const same_version = (a, b) => {
  const x = normalize_version_text(a);
  const y = normalize_version_text(b);
  return x !== null && y !== null && x.toLowerCase() === y.toLowerCase();
};

/** The offer's latest version is what the selected target (or every selected target) runs. */
export function already_latest(update, version_texts) {
  if (!update?.latestVersion) return false;
  if (version_texts.length === 0) return false;
  return version_texts.every((v) => same_version(update.latestVersion, v));
}

export function force_needed(summary, verdict) {
  if (!summary) return false;
  return !summary.payloadEmbedded || ['same', 'downgrade', 'unknown'].includes(verdict);
}

/** The online panel's button: label, emphasis and whether it can be pressed. */
export function online_button({ device, busy, update, latest }) {
  const label = latest ? '已是最新' : update ? '开始升级' : '检查并升级';
  const enabled = Boolean(device) && !busy && !latest && (!update || Boolean(update.updateAvailable && update.package));
  return { label, emphasised: !latest, enabled };
}

/**
 * A target toggle. With a receiver or case selected and a TX target, the TX
 * list gains or loses it (sorted; the last one stays); otherwise it becomes
 * the single target. Returns the new { chosen_target, chosen_tx }, or null
 * when nothing changes.
 */
export function toggle_target(device, selected_target, chosen_tx, t) {
  const kind = device_kind(device);
  if ((kind === 'rx' || kind === 'box') && is_tx_target(t)) {
    let list = chosen_tx.includes(t) ? chosen_tx.filter((x) => x !== t) : [...chosen_tx, t];
    if (list.length === 0) list = [t];
    list.sort((a, b) => a - b);
    return { chosen_target: list[0], chosen_tx: list };
  }
  if (t === selected_target && chosen_tx.length === 0) return null;
  return { chosen_target: t, chosen_tx: [] };
}

/** "全选在线 TX": all TX options, or none again when all are chosen. */
export function select_all_online_tx(device, options, chosen_tx) {
  const tx = options.map((o) => o.target).filter(is_tx_target);
  if (tx.length === 0) return null;
  if (tx.every((t) => chosen_tx.includes(t))) return { chosen_target: own_target(device), chosen_tx: [] };
  return { chosen_target: tx[0], chosen_tx: tx };
}

/** The navigation dot: an update for a target of a present device that is newer, or where a version is missing. */
export function firmware_dot(firmware_cache, physical, tree_cache, info_cache) {
  const present = new Set();
  for (const device of physical) {
    present.add(target_info_key(device, own_target(device)));
    const kind = device_kind(device);
    if (kind === 'rx' || kind === 'box') {
      for (const t of [2, 3, 4, 5]) {
        if (tree_target_online(tree_cache?.[device.id], t)) present.add(target_info_key(device, t));
      }
    }
  }
  return Object.entries(firmware_cache ?? {}).some(([key, entry]) => {
    if (!present.has(key) || !entry?.updateAvailable) return false;
    const current = device_version_text(info_cache?.[key]) ?? entry.currentVersion ?? null;
    if (!entry.latestVersion || !current) return true;
    return is_newer_version(entry.latestVersion, current);
  });
}
