// Size, duration and speed texts used in page log lines.

const KIB = 1024;
const MIB = 1024 * 1024;

function is_count(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

/** "未知大小" for no size or 0; MB with one decimal above 1 MiB; else whole KB. */
export function format_size(bytes) {
  if (!is_count(bytes) || bytes === 0) return '未知大小';
  if (bytes > MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.round(bytes / KIB)} KB`;
}

/** Whole milliseconds (never negative) below one second, else seconds with one decimal. */
export function format_duration(ms) {
  const value = is_count(ms) ? ms : 0;
  if (value < 1000) return `${Math.max(0, Math.round(value))}ms`;
  return `${(value / 1000).toFixed(1)}s`;
}

/** Kibibytes per second with one decimal; "未知速度" when either input is not above 0. */
export function format_speed(bytes, ms) {
  if (!is_count(bytes) || !is_count(ms) || bytes <= 0 || ms <= 0) return '未知速度';
  return `${(bytes / KIB / (ms / 1000)).toFixed(1)} KiB/s`;
}
