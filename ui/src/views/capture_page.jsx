// The advanced screen capture page: the receiver's capability, the last
// capture with its details, the remote pad with its tap fields, and the
// batch manifest.
import { capture_capable, tools_disabled } from '../flows/capture.js';
import { capture_capability_text, capture_info_rows } from '../logic/capture_page.js';
import { EmptyState, InfoRow } from './components.jsx';
import { Icon } from './icons.jsx';
import { use_locale } from '../i18n/locale_context.js';

// The pad's cross: [gesture, tooltip, arrow] by cell, Back in the centre.
const PAD = [
  null, ['up', 'Up', '↑'], null,
  ['left', 'Left', '←'], ['back', 'Back', '↺'], ['right', 'Right', '→'],
  null, ['down', 'Down', '↓'], null,
];

function number_value(value) {
  return Number.isFinite(value) ? value : '';
}

function Preview({ state, disabled, asset_url, actions }) {
  const locale = use_locale();
  const capture = state.last_capture;
  return (
    <div class="ui-capture-preview">
      <div class="ui-capture-frame">
        {capture?.path ? (
          <img src={asset_url(capture.path)} alt="RX UI capture" />
        ) : (
          <span class="ui-capture-frame-empty">等待截图</span>
        )}
      </div>
      <div class="ui-capture-label-row">
        <label>
          <span>文件标签</span>
          <input type="text" value={state.capture_label} maxLength={48} aria-label="文件标签"
            onInput={(e) => actions.set_label(e.currentTarget.value)} />
        </label>
        <button type="button" disabled={disabled} onClick={() => actions.capture()}>
          {state.capture_busy ? '截图中' : '截图'}
        </button>
      </div>
      <div class="ui-capture-info">
        {capture_info_rows(capture, state.capture_dir, locale).map(([label, value]) => (
          <InfoRow key={label} label={label} value={value} data={value !== '等待截图'} />
        ))}
      </div>
    </div>
  );
}

function Tools({ state, disabled, actions }) {
  return (
    <div class="ui-capture-tools">
      <section class="ui-capture-section">
        <div class="subsection-head">
          <h4>遥控</h4>
          <span class="ui-capture-status">{state.capture_busy ? '执行中' : '空闲'}</span>
        </div>
        <div class="ui-capture-pad">
          {PAD.map((cell, i) =>
            cell ? (
              <button type="button" key={cell[0]} class={`pad-${cell[0]}`} title={cell[1]} aria-label={cell[1]}
                disabled={disabled} onClick={() => actions.input({ kind: 'gesture', gesture: cell[0] })}>
                {cell[2]}
              </button>
            ) : (
              <span key={`gap-${i}`} />
            ),
          )}
        </div>
        <div class="ui-capture-tap">
          <label>
            <span>X</span>
            <input type="number" min={0} max={293} value={number_value(state.tap_x)} aria-label="X" disabled={disabled}
              onInput={(e) => actions.set_tap('x', e.currentTarget.valueAsNumber)} />
          </label>
          <label>
            <span>Y</span>
            <input type="number" min={0} max={125} value={number_value(state.tap_y)} aria-label="Y" disabled={disabled}
              onInput={(e) => actions.set_tap('y', e.currentTarget.valueAsNumber)} />
          </label>
          <button type="button" disabled={disabled} onClick={() => actions.tap()}>点击</button>
        </div>
      </section>
      <section class="ui-capture-section">
        <div class="subsection-head">
          <h4>批量清单</h4>
          <span class="ui-capture-status ui-capture-batch-status">{state.batch_status}</span>
        </div>
        <textarea class="ui-capture-manifest" spellcheck={false} readOnly={state.batch_running} rows={9}
          aria-label="批量清单" value={state.manifest_text}
          onInput={(e) => actions.set_manifest(e.currentTarget.value)} />
        <div class="button-row">
          <button type="button" class="primary" disabled={disabled} onClick={() => actions.run_batch()}>运行</button>
          <button type="button" disabled={state.batch_running} onClick={() => actions.reset_manifest()}>重置清单</button>
        </div>
      </section>
    </div>
  );
}

/** `actions` is the object of capture_actions(ports); `asset_url` turns a file path into a loadable URL. */
export function CapturePage({ state, derived, actions, asset_url }) {
  const rx = derived.rx;
  const info = derived.rx_info;
  const capable = capture_capable(info);
  const disabled = tools_disabled(state);
  return (
    <section class="panel wide ui-capture-page">
      <div class="panel-head">
        <div>
          <h3>HID 截图</h3>
          <small class="ui-capture-capability">{capture_capability_text(rx, info, capable)}</small>
        </div>
        <div class="button-row">
          <button type="button" disabled={!rx || disabled} onClick={() => actions.refresh()}>刷新能力</button>
          <button type="button" disabled={disabled && !state.capture_dir} onClick={() => actions.open_folder()}>
            <Icon name="folder" size={16} />
            打开目录
          </button>
          <button type="button" class="primary" disabled={!rx || !capable || disabled} onClick={() => actions.capture()}>
            {state.capture_busy ? '截图中' : '截取当前屏'}
          </button>
        </div>
      </div>
      {!rx ? (
        <EmptyState title="未连接 RX" text="请连接 RX 后重新扫描。" />
      ) : !capable ? (
        <div class="callout warning" role="alert">
          当前 RX 固件未报告 HID UI Capture capability，DeziZovav 不会发送截图命令。
        </div>
      ) : (
        <div class="ui-capture-columns">
          <Preview state={state} disabled={disabled} asset_url={asset_url} actions={actions} />
          <Tools state={state} disabled={disabled} actions={actions} />
        </div>
      )}
    </section>
  );
}
