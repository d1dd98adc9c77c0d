// The device settings page: a card per target, a section per target with its
// controls, the receiver's pair table and RF pairing, the TX-wide controls.
import { device_display_name, device_kind_label, merge_pair_with_tree, target_label } from '../logic/device_model.js';
import { version_label_words } from '../logic/upgrade_targets.js';
import {
  control_disabled,
  control_patch,
  control_value,
  RX_CONTROLS,
  support_text,
  TX_CONTROLS,
  TX_WIDE_CONTROLS,
  tx_wide_values,
} from '../logic/settings_targets.js';
import { EmptyState, InfoRow, RangeRow, SelectRow, StatusTile, ToggleRow } from './components.jsx';
import { Icon } from './icons.jsx';
import { RfPairPanel } from './rf_pair_panel.jsx';

function Control({ control, settings, disabled, onWrite }) {
  const value = control_value(settings, control);
  const write = (v) => onWrite(control_patch(control.key, v));
  if (control.control === 'toggle') return <ToggleRow label={control.label} value={value} disabled={disabled} onChange={write} />;
  if (control.control === 'select') {
    return <SelectRow label={control.label} value={value} options={control.options} disabled={disabled} onChange={write} />;
  }
  return (
    <RangeRow label={control.label} value={value} min={control.min} max={control.max} suffix={control.suffix}
      disabled={disabled} onChange={write} />
  );
}

function PairRecords({ pairs, disabled, onRefresh }) {
  return (
    <div class="settings-subsection">
      <div class="subsection-head">
        <h4>RX 配对与连接</h4>
        <button type="button" disabled={disabled} onClick={onRefresh}>刷新</button>
      </div>
      {pairs.length === 0 ? (
        <p class="muted">当前固件未上报配对状态</p>
      ) : (
        pairs.map((entry) => (
          <div key={`${entry.target}-${entry.slot}`} class={entry.online ? 'pair-record online' : 'pair-record'}>
            <strong translate={false}>{entry.name}</strong>
            <span>
              <span>{entry.paired ? '已配对' : '未配对'}</span> / <span>{entry.online ? '在线' : '离线'}</span>
            </span>
            <small>
              {readiness_text(entry)}
              {entry.accessCode ? <span translate={false}>{` · ${entry.accessCode}`}</span> : ''}
            </small>
          </div>
        ))
      )}
    </div>
  );
}

// A pair entry's audio and data readiness, as one whole text of the page.
const READINESS_TEXTS = Object.freeze({
  'true,true': '音频 ready · 数据 ready',
  'true,false': '音频 ready · 数据 -',
  'false,true': '音频 - · 数据 ready',
  'false,false': '音频 - · 数据 -',
});
const readiness_text = (entry) => READINESS_TEXTS[`${Boolean(entry.audioReady)},${Boolean(entry.dataReady)}`];

export function SettingsPage({ state, derived, view, actions, pairing }) {
  const { selected } = derived;
  const busy = state.settings_busy || state.pairing_busy;
  const current = view.current;
  const version = derived.upgrade.versionLabel;
  const head = (
    <div class="panel-head">
      <div>
        <h3>设备设置</h3>
        {/* The product name is the device's own. */}
        <small>
          {selected ? (
            <>
              <span translate={!(selected.product?.trim())}>{device_display_name(selected)}</span>
              {' · '}
              <span>{device_kind_label(selected)}</span>
            </>
          ) : '请连接 Varnel 设备'}
        </small>
      </div>
      <button type="button" disabled={!current || busy} onClick={() => actions.read(current, { force: true })}>刷新设置</button>
    </div>
  );
  if (!selected) {
    return (
      <section class="panel wide">
        {head}
        <EmptyState title="未连接设备" text="请连接 Varnel 设备，然后点击重新扫描。" />
      </section>
    );
  }
  if (view.targets.length === 0) {
    return (
      <section class="panel wide">
        {head}
        <EmptyState title="未发现可设置设备" text="请连接 RX 或 TX，然后点击重新扫描。" />
      </section>
    );
  }
  const tx_values = tx_wide_values(view.ordered, state.settings_cache);
  const rx = derived.rx;
  const pairs = rx ? merge_pair_with_tree(state.pair_cache[rx.id], state.tree_cache[rx.id]) : [];
  const cached = current ? state.settings_cache[current.key] : null;
  return (
    <section class="panel wide">
      {head}
      <div class="status-tiles">
        <StatusTile icon="cable" title="当前设置" value={current?.title ?? device_kind_label(selected)}
          detail={current?.detail ?? device_display_name(selected)} good={Boolean(current)}
          detail_data={!current && Boolean(selected?.product?.trim())} />
        <StatusTile icon="battery" title="当前设备" value={device_kind_label(selected)}
          detail={version?.version ? `版本 ${version.version}` : version_label_words(version) ?? '等待版本信息'} />
      </div>
      <div class="tx-cards">
        {[...view.targets].sort((a, b) => a.rank - b.rank).map((t) => (
          <button type="button" key={t.key} class={t.key === view.current_key ? 'tx-card active' : 'tx-card'}
            disabled={state.settings_busy && t.key !== view.current_key} onClick={() => actions.choose(t)}>
            <strong>{t.label}</strong>
            <small>{t.detail}</small>
          </button>
        ))}
      </div>
      {view.ordered.map((t) => {
        const settings = state.settings_cache[t.key];
        return (
          <div key={t.key} class={`settings-section settings-device-block ${t.kind}`}>
            <div class="subsection-head">
              <h4>{t.title}</h4>
              <small><span>{t.detail}</span> · <span>{support_text(settings)}</span></small>
              <button type="button" disabled={busy} onClick={() => actions.read(t, { force: true })}>刷新</button>
            </div>
            {t.kind === 'tx' ? (
              <div class="control-grid">
                {TX_CONTROLS.map((c) => (
                  <Control key={c.key} control={c} settings={settings}
                    disabled={control_disabled({ settings, key: c.key, settings_busy: state.settings_busy, pairing_busy: state.pairing_busy })}
                    onWrite={(patch) => actions.write(t, patch)} />
                ))}
              </div>
            ) : (
              <>
                <PairRecords pairs={pairs} disabled={busy} onRefresh={actions.refresh_pairs} />
                <RfPairPanel state={state} derived={derived} pairing={pairing} onSlot={actions.pair_slot} />
                <div class="settings-subsection">
                  <div class="subsection-head">
                    <h4>RX 设置</h4>
                    <small>单设备</small>
                  </div>
                  <div class="control-grid">
                    {RX_CONTROLS.map((c) => (
                      <Control key={c.key} control={c} settings={settings}
                        disabled={control_disabled({ settings, key: c.key, settings_busy: state.settings_busy, pairing_busy: state.pairing_busy })}
                        onWrite={(patch) => actions.write(t, patch)} />
                    ))}
                  </div>
                </div>
              </>
            )}
          </div>
        );
      })}
      {view.tx_wide.length > 0 && (
        <div class="settings-section tx-wide">
          <div class="subsection-head">
            <h4>TX 全局控制</h4>
            <small>{`目标 ${view.tx_wide.map(target_label).join(', ')}`}</small>
          </div>
          <div class="control-grid three">
            {TX_WIDE_CONTROLS.map((c) => (
              <Control key={c.key} control={c} settings={tx_values}
                disabled={control_disabled({ settings: tx_values, key: c.key, settings_busy: state.settings_busy, pairing_busy: state.pairing_busy, tx_wide: true, has_tx_wide: view.tx_wide.length > 0 })}
                onWrite={actions.write_tx_wide} />
            ))}
          </div>
        </div>
      )}
      <InfoRow label="设备序列号" value={current?.device?.serial ?? selected.serial ?? '等待设备'}
        data={(current?.device?.serial ?? selected.serial) != null} />
      <InfoRow label="设备版本" value={version ?? '等待设备'} data={version != null} />
      <InfoRow label="参数支持" value={support_text(cached)} />
      <p class="note">
        <Icon name="info" size={16} />
        当前固件不支持的设置会自动隐藏或禁用。
      </p>
    </section>
  );
}
