// The upgrade page: the mode control, the device selector with the serial
// controls, the target selector with its status chips, the online or the
// local panel with the side panel, and the closing callouts.
import { format_size } from '../foundation/format.js';
import {
  device_display_name,
  device_kind,
  device_version_text,
  is_relay_target,
  is_tx_target,
  short_device_label,
  target_info_key,
  target_label,
} from '../logic/device_model.js';
import {
  already_latest,
  compare_firmware_version,
  firmware_verdict_label,
  firmware_version_text,
  force_needed,
  online_button,
} from '../logic/firmware_version.js';
import {
  port_option_text,
  port_placeholder_text,
  serial_check_text,
  serial_note_text,
  serial_version_text,
  SERIAL_WARNING_DEFAULT,
} from '../logic/serial_console.js';
import { upgrade_busy } from '../flows/page_state.js';
import { InfoRow } from './components.jsx';
import { Icon } from './icons.jsx';
import { UpgradeAside, VersionRow } from './upgrade_aside.jsx';
import { use_locale } from '../i18n/locale_context.js';
import { join_list, word } from '../i18n/translate.js';

const USB_WARNING_DEFAULT = '固件已写入并重连，但设备版本与所选固件不一致；请重新扫描或导出诊断信息确认。';
const FAILED_TEXT = '升级未完成。请重新连接设备后重试；如果多次失败，请导出诊断信息并联系售后。';
const NO_PAYLOAD_TEXT = '固件包缺少 USB 升级数据，请选择构建目录中的 ota_upd.bin/ota_temp.bin，或使用新版固件包。';

const is_hub = (device) => ['rx', 'box'].includes(device_kind(device));

/** Everything the page shows that is not already a derived value of the shell. */
export function upgrade_view(state, derived) {
  const device = derived.selected;
  const up = derived.upgrade;
  const running = upgrade_busy(state);
  const entry = state.serial_ports.find((p) => p.port === state.serial_port) ?? null;
  const multi = is_hub(device) && up.selectedTargets.length > 1;
  const version_texts = multi
    ? up.selectedTargets.map((t) => device_version_text(state.info_cache[target_info_key(device, t)]))
    : [device_version_text(up.deviceInfo)];
  // A target whose version is not read yet is not known to run the latest.
  const latest = already_latest(up.firmwareUpdate, version_texts);
  const verdict = compare_firmware_version(state.firmware_summary, up.deviceInfo);
  return {
    device,
    up,
    running,
    entry,
    serial: Boolean(state.serial_port),
    latest,
    verdict,
    force_needed: force_needed(state.firmware_summary, verdict),
    relay: Boolean(device) && up.selectedTargets.some((t) => is_relay_target(device, t)),
    records: { overall: state.upgrade_progress, download: state.download_progress, device: state.device_progress },
    can_cancel: state.busy && ['checking', 'downloading'].includes(state.upgrade_phase),
  };
}

/** What the version row says while no version is known: reading it, or not connected when there is no device. */
const version_missing = (view) => (view.device ? '正在读取版本' : '未连接');

/** The selected targets by name, joined as the locale joins a list (drawn as it is: already in the locale). */
function target_names(locale, up) {
  const targets = up.selectedTargets.length > 1 ? up.selectedTargets : [up.activeTarget];
  return join_list(locale, targets.map((t) => word(locale, target_label(t))));
}

function ModeControl({ state, running, actions }) {
  const mode = state.upgrade_mode;
  return (
    <div class="segmented upgrade-mode">
      <button type="button" class={mode === 'online' ? 'active' : ''} disabled={running}
        onClick={() => actions.upgrade.set_mode('online')}>联网升级（推荐）</button>
      <button type="button" class={mode === 'local' ? 'active' : ''} disabled={running}
        onClick={() => actions.upgrade.set_mode('local')}>本地升级</button>
    </div>
  );
}

function SerialControls({ state, running, actions }) {
  const locale = use_locale();
  const locked = running || state.busy;
  return (
    <>
      <button type="button" class={state.serial_mode ? 'serial-mode-button active' : 'serial-mode-button'}
        disabled={locked} title="通过设备调试串口升级（3M 波特率），点击后自动扫描串口设备"
        onClick={() => actions.serial.toggle_mode()}>串口升级</button>
      {state.serial_mode && (
        <>
          <select class="serial-port-select" title="选择用于升级的串口；未识别的串口也可以选择" disabled={locked}
            value={state.serial_port} onChange={(e) => actions.serial.choose_port(e.currentTarget.value)}>
            <option value="">{port_placeholder_text(state.serial_scanning, state.serial_ports)}</option>
            {state.serial_ports.map((entry) => (
              <option key={entry.port} value={entry.port} translate={false}>{port_option_text(entry, locale)}</option>
            ))}
          </select>
          <button type="button" class="serial-rescan" title="重新扫描串口设备"
            disabled={state.busy || state.serial_scanning || running} onClick={() => actions.serial.scan()}>
            {state.serial_scanning ? '扫描中…' : '重新扫描'}
          </button>
        </>
      )}
    </>
  );
}

function DeviceSelector({ state, derived, view, actions }) {
  const locale = use_locale();
  const physical = derived.physical;
  const show_serial = state.advanced || physical.length === 0;
  // The run's device stays in the row while it restarts and no scan lists it.
  const restarting = derived.restarting;
  const devices = restarting ? [restarting, ...physical.filter((d) => d.id !== restarting.id)] : physical;
  if (devices.length === 1 && !state.advanced) return null;
  return (
    <div class="upgrade-selector device-selector">
      <span class="selector-caption">当前设备</span>
      <div class="selector-buttons">
        {devices.map((device) => {
          const active = !view.serial && view.device?.id === device.id;
          const is_restarting = device === restarting;
          return (
            // The product name and serial in the tooltip are the device's own: the button is data, its mark is drawn in the locale.
            <button type="button" key={device.id} class={`${active ? 'active' : ''}${is_restarting ? ' restarting' : ''}`.trim()}
              disabled={view.running} title={`${device_display_name(device)} ${device.serial ?? ''}`.trim()} translate={false}
              onClick={() => actions.serial.select_device(device)}>
              {short_device_label(device)}
              {is_restarting && <small class="device-state">{word(locale, '正在重启')}</small>}
            </button>
          );
        })}
        {show_serial && <SerialControls state={state} running={view.running} actions={actions} />}
      </div>
    </div>
  );
}

function target_chip_version(state, device, target) {
  return (
    state.multi_target_states[target]?.currentVersion ??
    device_version_text(state.info_cache[target_info_key(device, target)])
  );
}

// A target's version is the device's value; while there is none, the chip
// says so in the page's own words.
function version_chip(version) {
  return version ? <span translate={false}>{version}</span> : <span>等待版本</span>;
}

function TargetSelector({ state, view, actions }) {
  const { device, up } = view;
  const options = up.upgradeTargetOptions;
  if (view.serial || !device || !(is_hub(device) || options.length > 1)) return null;
  const tx_options = options.filter((o) => is_tx_target(o.target));
  const chosen = (t) => (up.selectedTargets.length > 0 ? up.selectedTargets.includes(t) : t === up.selectedTarget);
  const all_tx = tx_options.length > 0 && tx_options.every((o) => up.selectedTargets.includes(o.target));
  return (
    <div class="upgrade-selector target-selector">
      <span class="selector-caption">升级目标</span>
      <div class="selector-buttons">
        {options.map((o) => (
          <button type="button" key={o.target} class={chosen(o.target) ? 'active' : ''} disabled={view.running}
            onClick={() => actions.upgrade.toggle_target(o.target)}>
            {/* A target's name is the page's own ("TX1", "充电盒"). */}
            <span>{o.name ?? target_label(o.target)}</span>
          </button>
        ))}
        {is_hub(device) && tx_options.length > 1 && (
          <button type="button" class={all_tx ? 'select-all-tx active' : 'select-all-tx'} disabled={view.running}
            onClick={() => actions.upgrade.select_all_tx()}>全选在线 TX</button>
        )}
        {is_hub(device) && tx_options.length === 0 && <span class="muted">未发现在线 TX</span>}
      </div>
      {tx_options.length > 0 && (
        <div class="target-status-list">
          {tx_options.map((o) => {
            const record = state.multi_target_states[o.target];
            return (
              <div key={o.target} class={`target-status ${record?.status ?? 'pending'}`}>
                <strong>{o.name ?? target_label(o.target)}</strong>
                {version_chip(target_chip_version(state, device, o.target))}
                <small>{record?.message || (chosen(o.target) ? '已选择' : '未选择')}</small>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

// The side panel names the targets the run works on (the one retried alone
// during a relay's one-by-one retry); before a run, the selected targets.
function aside_label(state, up) {
  const run = state.upgrade_run_targets ?? [];
  if (run.length === 0 || ['idle', 'ready'].includes(state.upgrade_phase)) return up.selectedTargetLabel;
  return run.map(target_label).join(', ');
}

// The file of a manifest's package: the last segment of its address.
function offered_file(update) {
  const url = update?.package?.url;
  if (!url) return '';
  try {
    return decodeURIComponent(new URL(url).pathname.split('/').pop() ?? '');
  } catch {
    return '';
  }
}

function aside_props(state, view, actions, show_download, path) {
  return {
    phase: state.upgrade_phase,
    path,
    label: aside_label(state, view.up),
    relay: view.relay,
    records: view.records,
    show_download,
    can_cancel: view.can_cancel,
    cancel_requested: Boolean(state.upgrade_cancel_requested),
    on_cancel: () => actions.upgrade.cancel(),
  };
}

function OnlinePanel({ state, view, actions }) {
  const locale = use_locale();
  const { device, up } = view;
  const update = up.firmwareUpdate;
  const button = online_button({ device, busy: state.busy, update, latest: view.latest });
  return (
    <div class="upgrade-body">
      <section class="panel upgrade-panel online-panel">
        <h3>联网获取匹配固件</h3>
        <p class="muted">软件会联网获取当前设备对应的 RX、TX 或充电盒固件，并在升级前完成校验。</p>
        <InfoRow label="目标设备" value={device ? target_names(locale, up) : '未连接'} data={Boolean(device)} />
        <VersionRow label="当前版本" version_label={up.versionLabel} missing={version_missing(view)} />
        <InfoRow label="最新版本" value={update?.latestVersion ?? '待检查'} data={Boolean(update?.latestVersion)} />
        <InfoRow label="固件大小" value={format_size(update?.package?.size, locale)} />
        {/* Release notes are the server's; the back end's text for none is the program's own. */}
        {update?.releaseNotes && <p class="release-notes" translate={update.releaseNotes === '暂无更新说明'}>{update.releaseNotes}</p>}
        <div class="upgrade-actions">
          <button type="button" class={button.emphasised ? 'primary' : ''} disabled={!button.enabled}
            onClick={() => actions.upgrade.start()}>{button.label}</button>
        </div>
      </section>
      {/* The online panel's file is the one it downloaded, else the one the manifest offers. */}
      <UpgradeAside {...aside_props(state, view, actions, true, state.firmware_path || offered_file(update))}
        version={up.versionLabel} serial={false} />
    </div>
  );
}

function LocalPanel({ state, view, actions }) {
  const locale = use_locale();
  const { device, up, entry } = view;
  const summary = state.firmware_summary;
  const port = state.serial_port;
  const payload = summary ? summary.payloadEmbedded !== false : true;
  const path = state.firmware_path;
  const idle = !state.busy && !view.running;
  const can_start = view.serial
    ? Boolean(path) && idle
    : Boolean(device) && Boolean(path) && Boolean(summary?.payloadEmbedded) && (!view.force_needed || state.force) && idle;

  const check = view.serial ? serial_check_text(summary, entry) : firmware_verdict_label(view.verdict, payload);
  return (
    <div class="upgrade-body">
      <section class="panel upgrade-panel local-panel">
        <h3>选择本地固件</h3>
        <p class="muted">请选择正确的文件类型。</p>
        <div class="firmware-path-row">
          {/* The path in its tooltip is the file's: the field is data, its own words are drawn in the locale. */}
          <input type="text" readOnly value={path} placeholder={word(locale, '请选择固件文件')} title={path || undefined} translate={false}
            aria-label={word(locale, '固件文件')} />
          <button type="button" disabled={state.busy || view.running} onClick={() => actions.upgrade.choose_local()}>选择固件</button>
        </div>
        {view.serial
          ? <InfoRow label="当前设备版本" value={serial_version_text(port, entry)} />
          : <VersionRow label="当前设备版本" version_label={up.versionLabel} missing={version_missing(view)} />}
        <InfoRow label="所选固件版本" value={firmware_version_text(summary) ?? '请选择 .fw / .bin 文件'} data={Boolean(firmware_version_text(summary))} />
        <InfoRow label="固件包来源" value={summary ? (summary.inputKind === 'bin' ? 'AOTA 升级数据' : '单文件固件包') : '等待选择'} />
        <InfoRow label="版本校验" value={check} />
        {!view.serial && summary?.payloadEmbedded && view.force_needed && (
          <label class="force-row">
            <input type="checkbox" checked={state.force} disabled={view.running}
              onChange={(e) => actions.upgrade.set_force(e.currentTarget.checked)} />
            <span>强制升级（版本相同、较低或无法确认时使用）</span>
          </label>
        )}
        {summary && !summary.payloadEmbedded && !view.serial && <div class="callout error">{NO_PAYLOAD_TEXT}</div>}
        {view.serial && <div class="serial-upgrade-block">{serial_note_text(port)}</div>}
        <div class="upgrade-actions">
          <button type="button" class="primary" disabled={!can_start}
            onClick={() => (view.serial ? actions.serial.start() : actions.upgrade.start())}>开始升级</button>
        </div>
      </section>
      <UpgradeAside {...aside_props(state, view, actions, false, path)} relay={!view.serial && view.relay}
        version={view.serial ? (entry?.version ? { version: entry.version } : null) : up.versionLabel}
        serial={view.serial} />
    </div>
  );
}

function ClosingCallouts({ state, view, actions }) {
  const phase = state.upgrade_phase;
  if (phase !== 'failed' && phase !== 'warning') return null;
  const text =
    phase === 'failed' ? FAILED_TEXT : state.upgrade_warning || (view.serial ? SERIAL_WARNING_DEFAULT : USB_WARNING_DEFAULT);
  return (
    <div class={phase === 'failed' ? 'callout error upgrade-callout' : 'callout warning upgrade-callout'}>
      <Icon name="info" />
      <p>{text}</p>
      <button type="button" onClick={() => actions.export_diagnostics()}>导出诊断信息</button>
    </div>
  );
}

export function UpgradePage({ state, derived, actions }) {
  const view = upgrade_view(state, derived);
  return (
    <section class="upgrade-page">
      <ModeControl state={state} running={view.running} actions={actions} />
      <DeviceSelector state={state} derived={derived} view={view} actions={actions} />
      <TargetSelector state={state} view={view} actions={actions} />
      {state.upgrade_mode === 'local' ? (
        <LocalPanel state={state} view={view} actions={actions} />
      ) : (
        <OnlinePanel state={state} view={view} actions={actions} />
      )}
      <ClosingCallouts state={state} view={view} actions={actions} />
    </section>
  );
}
