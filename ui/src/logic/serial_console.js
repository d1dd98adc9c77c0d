// The serial side of the upgrade page: the port list as the two scans build
// it, the texts of a chosen port, and the verdict of a serial run.
import { SOURCE_LOCALE } from '../i18n/locales.js';
import { fill, say } from '../i18n/translate.js';

/** The port list after `list_serial_ports`: known entries kept, new ports added as unprobed. */
export function merge_port_list(existing, listed) {
  const known = new Map((existing ?? []).map((entry) => [entry.port, entry]));
  return (listed ?? []).map(
    (p) =>
      known.get(p.port) ?? { port: p.port, system_name: p.kind, isConsole: false, label: null, version: null, sn: null },
  );
}

export function console_entries(list) {
  return (list ?? []).filter((entry) => entry.isConsole);
}

/** The log line of a finished console scan. */
export function serial_scan_log_text(list) {
  const consoles = console_entries(list);
  if (consoles.length === 0) return `串口扫描完成：未识别到设备串口（共 ${(list ?? []).length} 个串口，仍可手动选择升级）`;
  // A log line stays in Chinese; the ports and their labels are its data.
  return `串口扫描完成：${consoles.map((c) => fill('{port}（{word}）', { port: c.port, word: c.label || '设备' })).join('、')}`;
}

/** The port chosen after a scan: the one chosen before, else the only console, else none. */
export function auto_chosen_port(chosen, list) {
  if (chosen) return chosen;
  const consoles = console_entries(list);
  return consoles.length === 1 ? consoles[0].port : '';
}

/** A port as its option shows it: the port's name and the console's label or the system's name for it. */
export function port_option_text(entry, locale = SOURCE_LOCALE) {
  return say(locale, '{port}（{word}）', { port: entry.port, word: entry.label || entry.system_name });
}

/** The first, empty entry of the port list. */
export function port_placeholder_text(scanning, list) {
  if (scanning) return '正在识别串口设备…';
  return (list ?? []).length === 0 ? '未发现串口' : '选择串口…';
}

/** "当前设备版本" of a chosen port. */
export function serial_version_text(port, entry) {
  if (entry?.version) return `${entry.version}（串口 ${port} 读取）`;
  if (entry?.isConsole) return `串口 ${port}（旧固件，版本未知）`;
  return `串口 ${port}（未识别设备，可尝试升级）`;
}

/** "版本校验" of a chosen port: the file's name against the console's version, as texts. */
export function serial_check_text(summary, entry) {
  const name = summary?.versionName;
  if (!name) return '等待选择固件';
  if (entry?.version) return entry.version === name ? `版本相同（${name}，可重刷）` : `版本不同（${entry.version} → ${name}）`;
  return '无法确认（串口设备版本未知，可直接升级）';
}

export function serial_note_text(port) {
  return `当前通过串口 ${port} 升级（3M 调试口，传输约 80 秒， 安装约 1 分钟）。USB 在线时建议优先使用 USB 升级。 请确认所选固件与串口设备型号一致。`;
}

export const SERIAL_WARNING_DEFAULT = '固件已通过串口传输，但安装结果待确认；请查看日志与设备屏幕，必要时重新扫描串口。';

/**
 * The outcome of a finished `serial_upgrade`: { phase, warning, log }. The
 * installed version is compared with the file's name exactly, as texts; a
 * warning of '' leaves the page's serial default text.
 */
export function serial_verdict(result, expected, total) {
  const installed = result?.installedVersion ?? null;
  if (result?.bootConfirmed) {
    if (expected && installed && expected !== installed) {
      return {
        phase: 'warning',
        warning: `固件已通过串口安装并重启，但设备报告版本 ${installed}，与所选固件标称的 ${expected} 不一致；固件包内标称版本可能与实际编译版本不同步，请核对固件包 fw_ver.txt 与编译版本号。`,
        log: `设备已重启，但版本为 ${installed}，与所选固件 ${expected} 不一致。`,
      };
    }
    return {
      phase: 'success',
      warning: '',
      log: installed
        ? `串口升级成功：设备已重启，当前版本 ${installed}（总用时 ${total}）。`
        : `串口升级完成：设备已重启进入新固件（总用时 ${total}；旧固件不支持版本回读）。`,
    };
  }
  return { phase: 'warning', warning: '', log: '固件已传输，但安装后未观察到设备重启完成；请检查设备屏幕确认版本。' };
}

/** "串口传输完成（{port}，{KB} KB，{seconds} 秒）". */
export function serial_transfer_log_text(port, result) {
  const kb = Math.round(Number(result?.bytesSent ?? 0) / 1024);
  const seconds = Number(result?.elapsedSecs ?? 0).toFixed(1);
  return `串口传输完成（${port}，${kb} KB，${seconds} 秒）`;
}
