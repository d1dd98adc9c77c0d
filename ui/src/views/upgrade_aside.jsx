// The side panel beside both panels of the upgrade page: the run's title,
// the file, its progress bars or its outcome rows, the cancel button and a
// safety note.
import { aside_note, aside_title, clamp_percent } from '../logic/upgrade_progress.js';
import { InfoRow } from './components.jsx';

/** The last segment of a path after "/" or "\". */
export function file_name(path) {
  if (!path) return '';
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1];
}

export function UpgradeProgress({ title, record }) {
  if (!record) return null;
  const percent = clamp_percent(record.percent);
  return (
    <div class={record.phase === 'failed' ? 'upgrade-progress failed' : 'upgrade-progress'} aria-label={title}>
      <div class="upgrade-progress-head">
        <span>{title}</span>
        <strong>{`${percent}%`}</strong>
      </div>
      {record.message && <small>{record.message}</small>}
      <div class="bar">
        <div style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

export function UpgradeAside({
  phase,
  path,
  version,
  label,
  relay,
  serial,
  records,
  show_download,
  can_cancel,
  cancel_requested,
  on_cancel,
}) {
  const name = file_name(path);
  const outcome = phase === 'success' || phase === 'warning';
  const download_shown = show_download && Boolean(records.download);
  const device_shown = Boolean(records.device);
  return (
    <aside class={`upgrade-aside phase-${phase}`}>
      <h4>{aside_title(phase, relay, label)}</h4>
      <p class="upgrade-aside-file" title={path || undefined} translate={!name}>{name || '等待固件'}</p>
      {!outcome && (
        <div class="upgrade-aside-bars">
          {download_shown && <UpgradeProgress title="下载固件" record={records.download} />}
          <UpgradeProgress title="写入设备" record={records.device} />
          {!download_shown && !device_shown && <UpgradeProgress title="升级进度" record={records.overall} />}
        </div>
      )}
      {outcome && (
        <div class="upgrade-aside-rows">
          <InfoRow label="固件文件" value={name || '已写入固件'} data={Boolean(name)} />
          <InfoRow label="当前版本" value={version || (phase === 'success' ? '已确认' : '待确认')} data={Boolean(version)} />
          <InfoRow label="完成状态"
            value={phase === 'success' ? (serial ? '设备已重启并确认' : '设备已重连并确认') : '请重新扫描确认'} />
        </div>
      )}
      {can_cancel && (
        <button type="button" class="upgrade-cancel" disabled={cancel_requested} onClick={on_cancel}>
          {cancel_requested ? '正在取消' : '取消'}
        </button>
      )}
      <p class="upgrade-aside-note">{aside_note(phase, serial, relay)}</p>
    </aside>
  );
}
