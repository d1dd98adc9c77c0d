// The diagnostics and help pages' actions: open the log folder, export the
// diagnostics file, write a serial number.
import { build_diagnostics_payload } from '../logic/diagnostics.js';
import { derive } from './page_state.js';
import { error_text } from './store.js';

export async function open_log_folder(ports) {
  try {
    let dir = ports.store.get().log_dir;
    if (!dir) {
      dir = await ports.invoke('get_log_dir');
      ports.store.set({ log_dir: dir });
    }
    await ports.invoke('open_log_dir');
    ports.log(`已打开日志文件夹：${dir}`);
  } catch (error) {
    ports.log(`打开日志文件夹失败：${error_text(error)}`);
  }
}

/** The payload from the page state as it is now. */
export function diagnostics_payload(ports) {
  const state = ports.store.get();
  const d = derive(state);
  return build_diagnostics_payload({
    logs: ports.log_lines ? ports.log_lines() : [],
    devices: state.interfaces,
    selected: d.selected,
    upgrade: d.upgrade,
    tree_cache: state.tree_cache,
    status_cache: state.status_cache,
    firmware_summary: state.firmware_summary,
    upgrade_mode: state.upgrade_mode,
    multi_target_states: state.multi_target_states,
    device_progress: state.device_progress,
  });
}

export async function export_diagnostics_file(ports) {
  try {
    const path = await ports.invoke('export_diagnostics', { payload: diagnostics_payload(ports) });
    ports.log(`诊断信息已导出：${path}`);
  } catch (error) {
    ports.log(`导出诊断信息失败：${error_text(error)}`);
  }
}

export async function write_serial_number(ports) {
  const state = ports.store.get();
  const device = derive(state).selected;
  const sn = state.sn_text.trim();
  if (!device || sn === '') return;
  ports.store.set({ busy: true });
  try {
    await ports.invoke('set_sn', { path: device.path, sn });
    ports.log('SN 已写入');
  } catch (error) {
    ports.log(`SN 写入失败：${error_text(error)}`);
  } finally {
    ports.store.set({ busy: false });
  }
}

/**
 * The update-source fields of the internal page apply on Enter, on blur or
 * 800 ms after the last keystroke, and only a blank text (the default) or an
 * https address; anything else keeps the source in force.
 */
export const SOURCE_APPLY_PAUSE_MS = 800;

export function accepted_update_source(text, default_source) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return default_source;
  try {
    return new URL(trimmed).protocol === 'https:' ? trimmed : null;
  } catch {
    return null;
  }
}

export function apply_update_source(ports, field, text, default_source) {
  const accepted = accepted_update_source(text, default_source);
  if (accepted === null) {
    ports.log('更新源必须是 https 地址');
    return false;
  }
  if (ports.store.get()[field] !== accepted) ports.store.set({ [field]: accepted });
  return true;
}
