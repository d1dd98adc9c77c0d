// The advanced mode's pages: diagnostics (raw interfaces and the page log),
// protocol (the selected device's record, tree and status as JSON) and the
// internal configuration (update sources, serial number, found update).
import { useEffect, useRef, useState } from 'preact/hooks';
import { device_kind } from '../logic/device_model.js';
import { SOURCE_APPLY_PAUSE_MS } from '../flows/diagnostics.js';
import { split_log_line } from '../foundation/page_log.js';

export function DiagnosticsPage({ state, log_lines, upgrade_busy, actions }) {
  return (
    <section class="panel wide">
      <div class="panel-head">
        <h3>诊断</h3>
        <div class="button-row">
          <button type="button" onClick={actions.open_log_folder}>打开日志文件夹</button>
          <button type="button" onClick={actions.export_diagnostics}>导出诊断信息</button>
        </div>
      </div>
      <div class="advanced-grid">
        <div>
          <h4>原始接口</h4>
          {state.interfaces.map((entry) => (
            <button type="button" key={entry.id} class={entry.id === state.selected_id ? 'raw-device active' : 'raw-device'}
              disabled={upgrade_busy} onClick={() => actions.select(entry)}>
              <strong translate={false}>{entry.source}</strong>
              <small>{`VID ${entry.vid.toString(16)} / PID ${entry.pid.toString(16)} / ${entry.protocolOk ? 'RQ52' : 'Legacy'}`}</small>
            </button>
          ))}
        </div>
        <div>
          <h4>日志</h4>
          <div class="log-box">
            {log_lines.map((line, i) => {
              // "HH:MM:SS  text": the time is data, the text is the page's own sentence around its values.
              const [time, message] = split_log_line(line);
              return (
                <div key={i}>
                  <span translate={false}>{time}</span>
                  {'  '}
                  <span>{message}</span>
                </div>
              );
            })}
          </div>
        </div>
      </div>
    </section>
  );
}

export function ProtocolPage({ state, derived, actions }) {
  const selected = derived.selected;
  const record = {
    selected,
    nodes: selected ? state.tree_cache[selected.id] ?? [] : [],
    status: selected ? state.status_cache[selected.id] ?? {} : {},
  };
  const kind = device_kind(selected);
  return (
    <section class="panel wide">
      <div class="panel-head">
        <h3>协议与原始状态</h3>
        <div class="button-row">
          <button type="button" disabled={!selected || state.busy}
            onClick={() => (kind === 'rx' || kind === 'box') && actions.read_tree(selected)}>读取设备树</button>
          <button type="button" disabled={!selected || state.busy} onClick={() => actions.read_status(0)}>读取状态</button>
        </div>
      </div>
      <pre class="status-box" translate={false}>{JSON.stringify(record, null, 2)}</pre>
    </section>
  );
}

/**
 * An update-source field: applied on Enter, on blur, or a pause after the
 * last keystroke; a refused text stays in the field, the applied source stays.
 */
function SourceField({ label, value, onApply }) {
  const [text, setText] = useState(value);
  const timer = useRef(null);
  // The field follows a source applied elsewhere, but not its own first
  // value again: the effect runs after the first drawing, and what was typed
  // by then would be lost.
  const shown = useRef(value);
  useEffect(() => {
    if (shown.current === value) return;
    shown.current = value;
    setText(value);
  }, [value]);
  useEffect(() => () => clearTimeout(timer.current), []);
  const apply = (t) => {
    clearTimeout(timer.current);
    onApply(t);
  };
  return (
    <label class="internal-field">
      <span>{label}</span>
      <input type="text" value={text}
        onInput={(e) => {
          const t = e.currentTarget.value;
          setText(t);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => onApply(t), SOURCE_APPLY_PAUSE_MS);
        }}
        onKeyDown={(e) => e.key === 'Enter' && apply(e.currentTarget.value)}
        onBlur={(e) => apply(e.currentTarget.value)} />
    </label>
  );
}

export function InternalPage({ state, derived, install_busy, actions }) {
  const update = state.app_update;
  return (
    <section class="panel wide">
      <div class="panel-head">
        <h3>内部配置</h3>
        <small>高级模式</small>
      </div>
      <div class="internal-form">
        <SourceField label="软件更新源" value={state.app_manifest_url} onApply={actions.set_app_source} />
        <SourceField label="固件更新源" value={state.firmware_source_url} onApply={actions.set_firmware_source} />
        <label class="internal-field">
          <span>SN</span>
          <input type="text" maxLength={16} placeholder="输入 16 字节以内 SN" value={state.sn_text}
            onInput={(e) => actions.set_sn_text(e.currentTarget.value)} />
          <button type="button" disabled={!derived.selected || state.busy} onClick={actions.write_sn}>写入</button>
        </label>
      </div>
      {state.app_update_checking && (
        <button type="button" disabled>正在检查</button>
      )}
      {update?.updateAvailable && update?.installerUrl && (
        <button type="button" disabled={state.busy || install_busy || Boolean(state.install_request_id)}
          onClick={actions.install_update}>安装更新</button>
      )}
    </section>
  );
}
