// The upgrade run: from "开始升级" to the verdict. It writes the firmware
// straight to the selected device or through the receiver (relay), several
// transmitters in one parallel write with a rescue of each one that did not
// confirm, honours a cancel until the write begins, and judges the run by
// the version the device reports when it is back.
import {
  device_kind,
  device_version_text,
  is_relay_target,
  is_tx_target,
  normalize_version_text,
  own_target,
  raw_version_text,
  target_info_key,
  tx_mask,
  tx_mask_bit,
  version_code_name_differ,
} from '../logic/device_model.js';
import { compare_firmware_version, firmware_version_text, force_needed } from '../logic/firmware_version.js';
import { format_duration, format_size } from '../foundation/format.js';
import { read_device_info } from './device_reads.js';
import { check_device_firmware, download_and_inspect_firmware, firmware_check_under_way } from './firmware_check.js';
import { derive, upgrade_busy } from './page_state.js';
import {
  confirm_relay_targets,
  label_or_tx,
  RECONNECT_LIMITS,
  refind_selected_device,
  wait_direct_reconnect,
  wait_relay_channels_stable,
} from './reconnect.js';
import { error_text, with_entry } from './store.js';
import {
  clear_progress,
  end_cancelled,
  is_cancelled,
  mark_device_records,
  new_request_id,
  post_upgrade_progress,
  set_target_states,
} from './upgrade_state.js';

export {
  cancel_upgrade,
  is_cancelled,
  end_cancelled,
  on_upgrade_progress,
  post_upgrade_progress,
  register_upgrade_progress,
  set_target_states,
} from './upgrade_state.js';

const NO_PAYLOAD_TEXT = '固件包缺少 USB 升级数据，请选择构建目录中的 ota_upd.bin/ota_temp.bin，或使用新版固件包';

class Cancelled extends Error {}

function cached_info(state, device, target) {
  const cached = state.info_cache[target_info_key(device, target)];
  if (cached) return cached;
  return target === own_target(device) ? state.info_cache[device.id] ?? null : null;
}

const joined_labels = (targets, sep = ', ') => targets.map(label_or_tx).join(sep);

/** The write is refused in the run's preconditions: a log line and no run. */
function refused(state, d) {
  if (!d.selected) return '请先连接设备';
  if (state.upgrade_mode !== 'local') return null;
  const summary = state.firmware_summary;
  if (summary && !summary.payloadEmbedded) return NO_PAYLOAD_TEXT;
  if (!state.firmware_path) return '请先选择固件文件';
  const verdict = compare_firmware_version(summary, d.upgrade.deviceInfo);
  if (force_needed(summary, verdict) && !state.force) return '当前版本校验未通过，请勾选强制升级后继续';
  return null;
}

export async function start_upgrade(ports) {
  const s0 = ports.store.get();
  if (upgrade_busy(s0)) return;
  const d0 = derive(s0);
  const why = refused(s0, d0);
  if (why) {
    ports.log(why);
    return;
  }
  const local = s0.upgrade_mode === 'local';
  // The force tick is only offered in local mode; a tick left from there
  // must not pass the back end's version gate in an online run.
  const force = local && Boolean(s0.force);
  const start_device = d0.selected;
  const u = d0.upgrade;
  const targets =
    u.selectedTargets.length > 0 ? [...u.selectedTargets] : u.selectedTarget ? [u.selectedTarget] : [own_target(start_device)];
  const first = targets[0];
  const parallel = device_kind(start_device) === 'rx' && targets.length > 1 && targets.every(is_tx_target);
  const id = new_request_id(ports);
  const started = ports.now();
  const initial_states = {};
  for (const target of targets) {
    initial_states[target] = {
      target,
      status: 'pending',
      message: '等待升级',
      currentVersion: device_version_text(cached_info(s0, start_device, target)),
    };
  }
  ports.store.set({
    upgrade_request_id: id,
    upgrade_cancel: false,
    upgrade_cancel_requested: false,
    upgrade_warning: '',
    upgrade_phase: local ? 'upgrading' : 'checking',
    busy: true,
    multi_target_states: initial_states,
    upgrade_run_targets: targets,
    selected_id: start_device.id,
    run_device: start_device,
  });
  if (local) post_upgrade_progress(ports, 'upgrading', 0, '正在准备升级', id);
  else post_upgrade_progress(ports, 'checking', 0, '正在检查固件', id);

  const stop_point = () => {
    if (is_cancelled(ports, id)) throw new Cancelled();
  };

  try {
    let device = await refind_selected_device(ports, start_device);
    stop_point();

    let before = null;
    if (!(local && s0.force)) {
      before = await read_device_info(ports, device, { target: first, timeout: 4500 });
      stop_point();
    }

    let firmware_path = ports.store.get().firmware_path;
    if (!local) {
      ports.store.set({ upgrade_phase: 'checking' });
      post_upgrade_progress(ports, 'checking', 3, '正在检查固件', id);
      const s = ports.store.get();
      const candidate = s.firmware_cache[target_info_key(device, first)] ?? derive(s).upgrade.firmwareUpdate;
      let offer = candidate?.updateAvailable && candidate?.package ? candidate : null;
      if (!offer) {
        // A check of the same target that is already under way (the page's
        // silent one) answers for the run; the run checks itself, visibly,
        // when there is none or it failed, so a failure reaches the log.
        const under_way = firmware_check_under_way(ports, device, first);
        if (under_way) {
          offer = await under_way;
          stop_point();
        }
        if (!offer) offer = await check_device_firmware(ports, device, { target: first });
      }
      stop_point();
      if (!(offer?.updateAvailable && offer?.package)) {
        ports.store.set({ upgrade_phase: 'idle' });
        clear_progress(ports);
        ports.log(offer?.latestVersion ? '当前设备已是最新固件' : '没有可用的在线固件');
        return;
      }
      ports.store.set({ upgrade_phase: 'downloading' });
      post_upgrade_progress(ports, 'downloading', 0, '正在下载固件', id);
      const path = await download_and_inspect_firmware(ports, offer.package, first, id);
      if (!path) return;
      stop_point();
      firmware_path = path;
    }

    ports.store.set({ upgrade_phase: 'upgrading' });
    post_upgrade_progress(ports, 'upgrading', 0, '正在写入设备', id);
    const transfer_text = parallel ? '并行传输中' : '传输中';
    set_target_states(ports, targets, 'transferring', transfer_text);

    if (parallel) {
      const found = await wait_relay_channels_stable(
        ports, device, targets, id, '并行升级启动前', RECONNECT_LIMITS.channel_wait_before_write_ms,
      );
      if (found) device = found;
      stop_point();
      set_target_states(ports, targets, 'transferring', transfer_text);
      post_upgrade_progress(ports, 'upgrading', 0, '正在写入设备', id);
    }

    let result;
    let rescue_run = false;
    try {
      result = await ports.invoke('prepare_upgrade', {
        path: device.path,
        firmwarePath: firmware_path,
        target: first,
        targetMap: parallel ? tx_mask(targets) : tx_mask_bit(first),
        parallel,
        force,
        requestId: id,
      });
    } catch (error) {
      if (!parallel) throw error;
      rescue_run = true;
      set_target_states(ports, targets, 'pending', '等待单独补救');
      ports.log(`并行升级未能启动，将自动改为逐个升级：${error_text(error)}`);
      const found = await wait_relay_channels_stable(
        ports, device, targets, id, '并行启动失败，补救前', RECONNECT_LIMITS.channel_wait_before_rescue_ms,
      );
      if (found) device = found;
      stop_point();
      result = await ports.invoke('inspect_firmware', { firmwarePath: firmware_path, target: first });
    }

    if (before) {
      ports.log(`当前设备版本：${device_version_text(before) ?? '未知'}`);
      ports.log(`当前设备版本原始值：${raw_version_text(before)}`);
      if (version_code_name_differ(before)) ports.log('当前设备版本 code 与 name 不一致，本次升级将以 version code 为准。');
    }
    ports.log(`所选固件版本：${firmware_version_text(result) ?? '未知'}`);
    if (rescue_run) {
      ports.log(`固件已准备，将逐个补救写入：${result?.payload}，${format_size(result?.sizeBytes)}`);
    } else {
      ports.log(`固件已写入设备：${result?.payload}，${format_size(result?.sizeBytes)}，路径：${result?.upgradePath || '自动'}`);
    }
    if (result?.sidecars?.length > 0) {
      ports.log(`已自动读取依赖：${result.sidecars.map((p) => String(p).split(/[\\/]/).pop()).join(', ')}`);
    }

    const expected = firmware_version_text(result);
    const relay = is_relay_target(device, first);
    const confirm = parallel && relay ? [...targets] : [first];
    const names = joined_labels(confirm);

    ports.store.set({ upgrade_phase: 'applying' });
    const timeout = RECONNECT_LIMITS.relay_confirm_ms;
    if (rescue_run) {
      post_upgrade_progress(ports, 'applying', relay ? 99 : 100, `并行未启动，准备单独补救 ${names}`, id);
    } else if (relay) {
      post_upgrade_progress(ports, 'applying', 99, `固件已传给 ${names}，等待应用更新`, id);
    } else {
      post_upgrade_progress(ports, 'applying', 100, '写入完成，设备正在应用更新', id);
    }
    if (relay) {
      if (rescue_run) set_target_states(ports, confirm, 'pending', '等待单独补救');
      else set_target_states(ports, confirm, 'applying', '等待应用更新');
    }
    if (rescue_run) {
      ports.log(`并行升级未启动，开始逐个补救 ${names}，relay_timeout_ms=${timeout}。`);
    } else if (relay) {
      ports.log(`固件已传给 ${names}，TX 将进入 recovery 应用更新；RX 网关可能会短暂重启，relay_timeout_ms=${timeout}。`);
    } else {
      ports.log('固件已写入完成，设备会重启进入应用更新阶段；屏幕恢复前请保持 USB 连接。');
    }
    const apply_start = ports.now();

    let gateway = null;
    let confirmed = null;
    let timed_out = false;
    let success = [];
    let failed = [];
    if (relay && rescue_run) {
      gateway = device;
      failed = [...confirm];
    } else if (relay) {
      const r = await confirm_relay_targets(ports, start_device, confirm, expected, id, apply_start);
      gateway = r.device;
      timed_out = r.timedOut;
      success = [...r.successTargets];
      failed = [...r.failedTargets];
      confirmed = r.infoByTarget[first] ?? null;
    } else {
      const r = await wait_direct_reconnect(ports, start_device, first, expected);
      gateway = r.device;
      confirmed = r.info;
    }

    if (parallel && failed.length > 0 && !is_cancelled(ports, id)) {
      ports.log(`并行升级部分目标未确认，开始自动单独补救：${joined_labels(failed)}。`);
      let hub = gateway ?? device;
      for (const target of [...failed]) {
        const label = label_or_tx(target);
        ports.store.set({ upgrade_run_targets: [target] });
        set_target_states(ports, [target], 'transferring', '自动单独补救中');
        post_upgrade_progress(ports, 'upgrading', 0, `正在单独补救 ${label}`, id);
        try {
          await ports.invoke('prepare_upgrade', {
            path: hub.path,
            firmwarePath: firmware_path,
            target,
            targetMap: tx_mask_bit(target),
            parallel: false,
            force,
            requestId: id,
          });
          set_target_states(ports, [target], 'applying', '等待应用更新');
          const r = await confirm_relay_targets(ports, hub, [target], expected, id, ports.now());
          if (r.device) {
            hub = r.device;
            gateway = r.device;
          }
          if (r.successTargets.includes(target)) {
            success.push(target);
            failed = failed.filter((t) => t !== target);
            confirmed = r.infoByTarget[target];
            set_target_states(ports, [target], 'success', '补救成功', { [target]: device_version_text(confirmed) });
          } else {
            set_target_states(ports, [target], 'failed', r.timedOut ? '补救确认超时' : '补救失败');
          }
        } catch (error) {
          set_target_states(ports, [target], 'failed', '补救失败');
          ports.log(`${label} 自动补救失败：${error_text(error)}`);
        }
      }
      timed_out = failed.length > 0;
      ports.store.set({ upgrade_run_targets: targets });
    }

    stop_point();
    const reported = device_version_text(confirmed);
    if (confirmed) {
      ports.log(`重连后设备版本原始值：${raw_version_text(confirmed)}`);
      if (version_code_name_differ(confirmed)) {
        ports.log('重连后设备版本 code 与 name 不一致，界面已按 version code 显示；请同步 RX version name。');
      }
    }
    const e = normalize_version_text(expected);
    const r = normalize_version_text(reported);
    const before_r = before ? normalize_version_text(device_version_text(before)) : null;
    const multi_relay = relay && confirm.length > 1;
    const ok = multi_relay
      ? failed.length === 0 && confirm.every((t) => success.includes(t))
      : Boolean(gateway) && (e === null || e === r);
    const verdict = timed_out ? 'failed' : ok ? 'success' : 'warning';

    let warning = '';
    if (verdict === 'warning' && !relay) {
      if (gateway && reported && expected && e && r) {
        warning =
          before_r !== null && before_r === r
            ? `固件已写入并通过设备校验，但设备重连后版本仍为 ${reported}（与升级前相同），与所选固件标称的 ${expected} 不一致。可能是固件包内标称版本与实际编译版本不同步（请核对固件包 fw_ver.txt 与编译版本号），也可能设备仍在应用更新；可点击重新扫描复查。`
            : `设备已重连，当前版本 ${reported}，与所选固件标称的 ${expected} 不一致。固件传输与校验均已成功，固件包内标称版本可能与实际编译版本不同步；请以设备报告的版本为准，并核对固件包版本号。`;
      } else if (gateway) {
        warning = '设备已重连，但暂未读到可确认的版本信息；请点击重新扫描确认。';
      } else {
        warning = '固件已传输并由设备确认接收，但等待期间未重新识别到设备；设备可能仍在应用更新（约需 1-2 分钟），请稍后点击重新扫描确认。';
      }
    }
    ports.store.set({ upgrade_phase: verdict, upgrade_warning: warning });
    let verdict_text;
    if (timed_out) verdict_text = `${names} 升级确认超时`;
    else if (ok) verdict_text = relay ? `${names} 升级完成` : '升级成功';
    else verdict_text = gateway ? '设备已重连，版本待确认' : '等待设备重连确认';
    post_upgrade_progress(ports, verdict, timed_out ? 99 : 100, verdict_text, id);

    update_check_cache(ports, {
      targets: multi_relay && success.length > 0 ? success : [first],
      key_device: gateway ?? device,
      refound: device,
      ok,
      success,
      expected,
      reported,
    });

    const now = ports.now();
    if (gateway && e && r && e !== r && !multi_relay) {
      ports.log(`设备已重新连接，但版本仍为 ${reported}，与所选固件 ${expected} 不一致。`);
      if (before_r !== null && before_r === r) {
        ports.log('设备版本与升级前相同：固件传输与校验均已成功，固件包内标称版本可能与实际编译版本不同步，请核对固件包 fw_ver.txt 与编译版本号。');
      }
    } else if (timed_out) {
      const list = (l) => (l.length > 0 ? joined_labels(l, ',') : 'none');
      ports.log(
        `RX 转发 ${names}：等待目标确认超时或部分失败，success=${list(success)} failed=${list(failed)} ` +
          `target_online=${success.length > 0 ? 1 : 0}，请导出诊断信息或重新扫描确认。`,
      );
    } else if (ok && relay) {
      const version = confirm.length === 1 && reported ? `，当前版本 ${reported}` : '';
      ports.log(
        `${names} 已确认升级完成${version}，应用更新用时 ${format_duration(now - apply_start)}，总用时 ${format_duration(now - started)}。`,
      );
    } else if (ok) {
      const version = reported ? `，当前版本 ${reported}` : '';
      ports.log(
        `设备已重新连接，升级完成${version}，应用更新用时 ${format_duration(now - apply_start)}，总用时 ${format_duration(now - started)}。`,
      );
    } else if (gateway) {
      ports.log('设备已重新连接，但暂时没有读到可确认的新版本；请点击重新扫描确认。');
    } else {
      ports.log('固件写入已完成，暂未检测到设备重新连接；请等待设备屏幕恢复后点击重新扫描。');
    }
  } catch (error) {
    const text = error instanceof Cancelled ? '' : error_text(error);
    if (error instanceof Cancelled || is_cancelled(ports, id) || text.includes('取消')) {
      end_cancelled(ports, '已取消升级');
    } else {
      ports.store.set({ upgrade_phase: 'failed' });
      mark_device_records(ports, id, { phase: 'failed', message: '升级失败' });
      ports.log(`升级失败：${text}。请重新连接设备后重试。`);
    }
  } finally {
    ports.store.set({ upgrade_cancel: false, upgrade_cancel_requested: false, busy: false });
  }
}

/** After the verdict: the check cache of the upgraded targets shows what they now run. */
function update_check_cache(ports, { targets, key_device, refound, ok, success, expected, reported }) {
  ports.store.set((s) => {
    let cache = s.firmware_cache;
    for (const target of targets) {
      const key = target_info_key(key_device, target);
      const entry = cache[key] ?? cache[target_info_key(refound, target)];
      if (!entry) continue;
      let next = entry;
      if (ok || success.includes(target)) {
        next = { ...entry, updateAvailable: false };
        if (expected) next.currentVersion = expected;
      } else if (reported) {
        next = { ...entry, currentVersion: reported };
      }
      cache = with_entry(cache, key, next);
    }
    return cache === s.firmware_cache ? s : { ...s, firmware_cache: cache };
  });
}

