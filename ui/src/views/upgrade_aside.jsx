// The side panel beside both panels of the upgrade page: the run's title,
// the file, its progress bars or its outcome rows, the cancel button and a
// safety note.
import { aside_note, aside_title, clamp_percent } from '../logic/upgrade_progress.js';
import { version_label_words } from '../logic/upgrade_targets.js';
import { InfoRow } from './components.jsx';

/** The last segment of a path after "/" or "\". */
export function file_name(path) {
  if (!path) return '';
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1];
}

/**
 * The row of the targets' version (a version label of upgrade_targets.js):
 * the device's version is data; a count of targets is no version and has a
 * label of its own; otherwise the page's words, or `missing`.
 */
export function VersionRow({ label, version_label, missing }) {
  if (version_label?.targets) return <InfoRow label="升级目标" value={version_label_words(version_label)} />;
  if (version_label?.version) return <InfoRow label={label} value={version_label.version} data />;
  return <InfoRow label={label} value={version_label_words(version_label) ?? missing} />;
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
          <VersionRow label="当前版本" version_label={version} missing={phase === 'success' ? '已确认' : '待确认'} />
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
