// Texts of the screen capture page: the capability line and the rows that
// describe the last capture.

export const CAPTURE_DIR_PLACEHOLDER = '%LOCALAPPDATA%\\DeziZovav\\captures';

const WAITING = '等待截图';

/** The head's capability text for the page's receiver and its information. */
export function capture_capability_text(rx, info, capable) {
  if (!rx) return '未连接 RX';
  if (!info) return '等待固件能力';
  return capable ? 'HID 截图可用' : '当前固件未开启';
}

export function crc32_text(value) {
  return `CRC32 0x${(Number(value) >>> 0).toString(16).padStart(8, '0')}`;
}

/** [label, value] rows of the preview column. */
export function capture_info_rows(capture, folder) {
  return [
    ['保存目录', folder || CAPTURE_DIR_PLACEHOLDER],
    ['最近文件', capture?.path || WAITING],
    ['尺寸', capture ? `${capture.width}x${capture.height}` : '294x126'],
    ['数据校验', capture ? crc32_text(capture.crc32) : WAITING],
    ['耗时', capture ? `${capture.elapsedMs} ms / ${capture.chunkCount} chunks` : WAITING],
  ];
}
