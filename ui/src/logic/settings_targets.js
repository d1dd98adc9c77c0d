// The settings page's targets: one card and section per receiver and
// transmitter that can be set, which one is chosen, their order, the
// transmitters that TX-wide writes go to, and the option tables of the
// select controls. Pure functions of the device model.
import {
  battery_text,
  device_display_name,
  device_kind,
  merge_pair_with_tree,
  online_tx_targets,
  page_rx,
  paired_online_tx,
  settings_key,
  short_device_label,
  target_label,
  TX_TARGETS,
  usb_transmitters,
} from './device_model.js';

export const AutoGainOptions = Object.freeze([
  [0, '关闭'],
  [1, '自动防爆音'],
  [2, '动态控制'],
]);
export const PickupPatternOptions = Object.freeze([
  [0, '全向'],
  [1, '超高指向'],
  [2, '心形'],
  [3, '8字形'],
]);
export const RecFileTypeOptions = Object.freeze([
  [0, '原文件'],
  [1, '算法处理'],
]);
export const PowerButtonOptions = Object.freeze([
  [0, '单击拍摄，双击降噪'],
  [1, '单击降噪，双击静音'],
]);
export const RxChannelOptions = Object.freeze([
  [0, '单声道'],
  [1, '立体声'],
  [2, '安全声道'],
]);
export const RxMonitorOptions = Object.freeze([
  [0, 'TX1, TX2 0dB'],
  [1, '仅 TX1'],
  [2, '仅 TX2'],
  [3, '关闭'],
]);

export const TX_CONTROLS = Object.freeze([
  { label: '低切', control: 'toggle', key: 'lowCut' },
  { label: '自动增益', control: 'select', key: 'autoGainMode', options: AutoGainOptions },
  { label: '拾音模式', control: 'select', key: 'pickupPattern', options: PickupPatternOptions },
  { label: '32bit 录音', control: 'toggle', key: 'rec32Bit' },
  { label: '立体声录音', control: 'toggle', key: 'recStereo' },
  { label: '循环录音', control: 'toggle', key: 'recLoop' },
  { label: '文件类型', control: 'select', key: 'recFileType', options: RecFileTypeOptions },
  { label: '电源键', control: 'select', key: 'powerButtonMode', options: PowerButtonOptions },
  { label: '按键锁', control: 'toggle', key: 'keyLock' },
  { label: '振动', control: 'toggle', key: 'vibration' },
  { label: '指示灯', control: 'toggle', key: 'indicatorLed' },
  { label: '自动关机', control: 'toggle', key: 'autoPowerOff' },
]);

export const RX_CONTROLS = Object.freeze([
  { label: '声道', control: 'select', key: 'rxChannelMode', options: RxChannelOptions },
  { label: '监听', control: 'select', key: 'rxMonitorSource', options: RxMonitorOptions },
  { label: '监听增益', control: 'range', key: 'rxMonitorGain', min: -12, max: 12, suffix: ' dB' },
  { label: 'RX 增益', control: 'range', key: 'rxGainDb', min: -12, max: 12, suffix: ' dB' },
  { label: '相机同步供电', control: 'toggle', key: 'cameraSyncPower' },
  { label: 'RX 自动关机', control: 'toggle', key: 'rxAutoPowerOff' },
]);

export const TX_WIDE_CONTROLS = Object.freeze([
  { label: '录音', control: 'toggle', key: 'recording' },
  { label: '静音', control: 'toggle', key: 'muted' },
  { label: '降噪', control: 'range', key: 'noiseReduction', min: 0, max: 3, suffix: '' },
]);

export const DISABLED_TOOLTIP = '不支持当前固件或设备未连接';

function rx_battery(rx, status_cache, tree) {
  const status = status_cache?.[rx.id]?.battery;
  if (status !== null && status !== undefined) return battery_text(status);
  return battery_text((tree ?? []).find((node) => node.target === 1)?.battery);
}

/**
 * The settings targets of the device model. `model` holds `physical` (the
 * physical devices), and the `tree_cache`, `pair_cache` and `status_cache`.
 */
export function build_settings_targets(model) {
  const rx = page_rx(model.physical);
  if (rx) {
    const tree = model.tree_cache?.[rx.id];
    const pairs = merge_pair_with_tree(model.pair_cache?.[rx.id], tree);
    const targets = [
      {
        key: settings_key(rx, 1),
        device: rx,
        target: 1,
        kind: 'rx',
        label: 'RX',
        title: 'RX 接收器',
        detail: `${rx_battery(rx, model.status_cache, tree)} / 接收器`,
        rank: 1,
        online: true,
      },
    ];
    for (const target of TX_TARGETS) {
      const node = (tree ?? []).find((n) => n.target === target);
      const entry = pairs.find((e) => e.target === target);
      const known = node?.present || node?.online || entry?.paired || entry?.online;
      if (!known) continue;
      const online = Boolean(node?.online || entry?.online);
      const state = online ? '在线' : node?.present || entry?.paired ? '已发现' : '离线';
      const label = target_label(target);
      targets.push({
        key: settings_key(rx, target),
        device: rx,
        target,
        kind: 'tx',
        label,
        title: `${label} 设置`,
        detail: `${battery_text(node?.battery)} / ${state}`,
        rank: target,
        online,
      });
    }
    return targets;
  }
  const txs = usb_transmitters(model.physical);
  return txs.map((device, i) => {
    const several = txs.length > 1;
    const name = several ? short_device_label(device) : 'TX';
    return {
      key: settings_key(device, 2),
      device,
      target: 2,
      kind: 'tx',
      label: name,
      title: `${name} 设置`,
      detail: `${device_display_name(device)} / USB 直连`,
      rank: 100 + i,
      online: true,
    };
  });
}

/** The key a selection change picks: a selected USB transmitter's slot on the RX, else the RX. */
export function default_settings_key(model, selected) {
  const rx = page_rx(model.physical);
  const selected_tx = device_kind(selected) === 'tx';
  if (!rx) return selected_tx ? settings_key(selected, 2) : '';
  if (!selected_tx) return settings_key(rx, 1);
  const i = usb_transmitters(model.physical).findIndex((d) => d.id === selected.id);
  if (i < 0) return settings_key(rx, 1);
  const tree = model.tree_cache?.[rx.id];
  const online = online_tx_targets(tree);
  const paired = paired_online_tx(merge_pair_with_tree(model.pair_cache?.[rx.id], tree));
  const target = online.length > 0 ? online[i] : paired[i];
  return settings_key(rx, target ?? 2 + i);
}

/** The chosen key when listed, else the default when listed, else the first target's. */
export function current_settings_key(targets, chosen_key, default_key) {
  if (targets.some((t) => t.key === chosen_key)) return chosen_key;
  if (targets.some((t) => t.key === default_key)) return default_key;
  return targets[0]?.key ?? '';
}

export function card_order(targets) {
  return [...targets].sort((a, b) => a.rank - b.rank);
}

/** Sections and reads: the current target first, then by rank. */
export function ordered_targets(targets, current_key) {
  const current = targets.find((t) => t.key === current_key);
  const rest = card_order(targets).filter((t) => t !== current);
  return current ? [current, ...rest] : rest;
}

/** With an RX, its online transmitter targets (ascending, each once); without one, none. */
export function tx_wide_targets(model, targets) {
  if (!page_rx(model.physical)) return [];
  return [...new Set(targets.filter((t) => t.kind === 'tx' && t.online).map((t) => t.target))].sort((a, b) => a - b);
}

/** The cached settings that the TX-wide controls show: those of the first transmitter in order. */
export function tx_wide_values(ordered, settings_cache) {
  const first = ordered.find((t) => t.kind === 'tx');
  return first ? settings_cache?.[first.key] ?? null : null;
}

export function support_text(settings) {
  if (!settings) return '等待读取';
  return `${(settings.supported ?? []).length} 可用 / ${(settings.unsupported ?? []).length} 不支持`;
}

/** Disabled while busy or when the target's settings do not list the key as supported. */
export function control_disabled({ settings, key, settings_busy, pairing_busy, tx_wide = false, has_tx_wide = true }) {
  if (settings_busy || pairing_busy) return true;
  if (tx_wide && !has_tx_wide) return true;
  return !(settings?.supported ?? []).includes(key);
}

/** The shown value: the cached one, else off, 0 or the first option's. */
export function control_value(settings, control) {
  const value = settings?.[control.key];
  if (control.key === 'rxMonitorGain') return Array.isArray(value) ? value[0] ?? 0 : 0;
  if (value !== null && value !== undefined) return value;
  if (control.control === 'toggle') return false;
  if (control.control === 'select') return control.options[0][0];
  return 0;
}

/** The patch a control writes: `rxMonitorGain` takes the pair [v, v]. */
export function control_patch(key, value) {
  return { [key]: key === 'rxMonitorGain' ? [value, value] : value };
}
