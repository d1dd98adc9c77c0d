// Texts of the screen capture page: the capability line and the rows that
// describe the last capture.
import { format_number } from '../foundation/format.js';
import { say } from '../i18n/translate.js';
import { SOURCE_LOCALE } from '../i18n/locales.js';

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

/** "{elapsedMs} ms / {chunkCount} chunks", with the numbers and the word for chunks in the locale. */
export function capture_duration_text(capture, locale = SOURCE_LOCALE) {
  const shown = (n) => (locale === SOURCE_LOCALE ? n : format_number(n, 0, locale));
  return say(locale, '{ms} ms / {n} chunks', { ms: shown(capture.elapsedMs), n: shown(capture.chunkCount) });
}

/** [label, value] rows of the preview column; the duration built in the locale. */
export function capture_info_rows(capture, folder, locale = SOURCE_LOCALE) {
  return [
    ['保存目录', folder || CAPTURE_DIR_PLACEHOLDER],
    ['最近文件', capture?.path || WAITING],
    ['尺寸', capture ? `${capture.width}x${capture.height}` : '294x126'],
    ['数据校验', capture ? crc32_text(capture.crc32) : WAITING],
    ['耗时', capture ? capture_duration_text(capture, locale) : WAITING],
  ];
}
