// The upgrade run's progress records and the texts of the side panel.

export const TERMINAL_PHASES = Object.freeze(['success', 'warning', 'failed']);
const DOWNLOAD_PHASES = ['checking', 'downloading', 'verifying'];

/** The nearest whole percent, clamped to 0-100 (42.5 gives 43). */
export function clamp_percent(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, Math.round(n)));
}

/**
 * Stores an event of the current request: it becomes the overall record and
 * the download record (checking, downloading, verifying) or the device
 * record (any other phase). Events of other requests change nothing.
 */
export function apply_progress_event(records, event, current_request_id) {
  if (!event || !current_request_id || event.requestId !== current_request_id) return records;
  const record = { ...event, percent: clamp_percent(event.percent) };
  return DOWNLOAD_PHASES.includes(record.phase)
    ? { ...records, overall: record, download: record }
    : { ...records, overall: record, device: record };
}

const PHASE_TITLES = {
  idle: '等待操作',
  checking: '正在检查',
  downloading: '正在下载',
  ready: '准备就绪',
  upgrading: '正在升级',
  applying: '正在应用更新',
  success: '升级完成',
  warning: '版本待确认',
  failed: '升级失败',
};

export function aside_title(phase, relay, label) {
  if (relay) {
    const name = label || 'TX';
    if (phase === 'upgrading') return `通过 RX 升级 ${name}`;
    if (phase === 'applying') return `等待 ${name}`;
    if (phase === 'success') return `${name} 升级完成`;
    if (phase === 'failed') return `${name} 升级未完成`;
  }
  return PHASE_TITLES[phase] ?? phase;
}

export function aside_note(phase, serial, relay) {
  if (phase === 'success') return '设备已恢复，可以继续使用。';
  if (serial) return phase === 'applying' ? '设备正在安装并重启，请勿断开串口或给设备断电。' : '保持串口连接，不要关闭软件。';
  if (relay && phase === 'applying') return 'RX 会短暂恢复链路，请保持 USB 连接。';
  return '保持 USB 连接，不要关闭软件。';
}

/** "upgrade-{ms}-{six base-36 characters}". */
export function upgrade_request_id(now, random = Math.random) {
  let tail = '';
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36);
  return `upgrade-${now}-${tail}`;
}
