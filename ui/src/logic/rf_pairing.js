// RF pairing rules that need no device: error texts, when a slot is ready,
// and the hint beside the panel's heading.

/** The user's text for a pairing error (first match wins). */
export function rf_pair_error_text(error) {
  const text = String(error ?? '');
  if (text.includes('DeviceError(4)') || text.includes('device returned error 4') || text.includes('UNSUPPORTED')) {
    return '当前固件不支持电脑端 RF 配对';
  }
  if (text.includes('DeviceError(5)') || text.includes('device returned error 5') || text.includes('bad target')) {
    return '当前设备不支持该 RF 配对目标';
  }
  if (text.includes('DeviceError(7)') || text.includes('device returned error 7') || text.includes('busy')) {
    return '设备正忙，请稍后重试';
  }
  return text;
}

export function slot_ready(entry) {
  return Boolean(entry && entry.online && entry.audioReady && entry.dataReady);
}

/** The pair entry of slot k: the first whose target is k+1 or whose slot is k. */
export function pair_entry_of_slot(pairs, k) {
  return (pairs ?? []).find((entry) => entry.target === k + 1 || entry.slot === k) ?? null;
}

export function slot_name(slot) {
  return slot === 0 ? '全部 TX' : `TX${slot}`;
}

export function usb_tx_hint(count, slot) {
  if (count === 0) return '未检测到 USB TX，请让 TX 手动进入配对模式';
  if (count === 1) return '已检测到 1 台 USB TX，将同步进入配对';
  if (slot === 0) return `已检测到 ${count} 台 USB TX，将全部同步进入配对`;
  return `已检测到 ${count} 台 USB TX，单槽配对需手动让目标 TX 进入配对`;
}
