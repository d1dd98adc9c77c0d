// The signed-in frame: sidebar with the page list, toolbar with the title,
// the connection summary and the rescan button, the settings popover, and
// the page shown below the toolbar.
import { connection_summary, restarting_summary } from '../logic/device_model.js';
import { app_version_text, avatar_name } from '../logic/shell_texts.js';
import { LOCALES } from '../i18n/locales.js';
import { upgrade_writing } from '../flows/page_state.js';
import { UserAvatar } from './components.jsx';
import { Icon } from './icons.jsx';

export const MAIN_PAGES = Object.freeze([
  { id: 'aiMinutes', label: 'AI 纪要', title: 'AI 语音纪要', icon: 'sparkles' },
  { id: 'home', label: '首页', title: '首页', icon: 'home' },
  { id: 'upgrade', label: '升级', title: '设备固件升级', icon: 'upgrade' },
  { id: 'settings', label: '设备设置', title: '设备设置', icon: 'sliders' },
]);

export const ADVANCED_PAGES = Object.freeze([
  { id: 'uiCapture', label: '截图', title: 'HID 截图', icon: 'screen' },
  { id: 'diagnostics', label: '诊断', title: '诊断', icon: 'stethoscope' },
  { id: 'protocol', label: '协议', title: '协议', icon: 'code' },
  { id: 'internal', label: '内部配置', title: '内部配置', icon: 'wrench' },
]);

export function page_title(page) {
  if (page === 'help') return '帮助';
  return [...MAIN_PAGES, ...ADVANCED_PAGES].find((p) => p.id === page)?.title ?? '';
}

export function is_advanced_page(page) {
  return ADVANCED_PAGES.some((p) => p.id === page);
}

function Sidebar({ state, firmware_dot, actions }) {
  const button = (p) => (
    <button type="button" key={p.id} class={state.page === p.id ? 'nav-item active' : 'nav-item'}
      onClick={() => actions.go(p.id)}>
      <Icon name={p.icon} />
      <span class="nav-label">{p.label}</span>
      {p.id === 'upgrade' && firmware_dot && <span class="nav-dot" aria-label="有新固件" title="有新固件" />}
    </button>
  );
  return (
    <nav class="sidebar">
      <button type="button" class="brand" title="DeziZovav" onClick={actions.brand_click}>DeziZovav</button>
      <div class="nav-list">{MAIN_PAGES.map(button)}</div>
      {state.advanced && (
        <>
          <div class="nav-divider">高级模式</div>
          <div class="nav-list">{ADVANCED_PAGES.map(button)}</div>
        </>
      )}
      <button type="button" class={state.popover_open ? 'nav-item settings-button active' : 'nav-item settings-button'}
        title="DeziZovav 设置" onClick={actions.toggle_popover}>
        <Icon name="gear" />
        <span class="nav-label">DeziZovav 设置</span>
        {state.app_update?.updateAvailable && <span class="nav-dot" aria-label="有软件更新" title="有软件更新" />}
      </button>
    </nav>
  );
}

function update_line(state) {
  if (state.app_update?.updateAvailable) return `发现新版本 ${state.app_update.latestVersion}`;
  if (state.app_update) return '软件已是最新版本';
  return '尚未检查更新';
}

// Escape closes the popover through the root's key listener, which is there
// before the popover is drawn: one of the popover's own, added after it was
// painted, would miss an Escape pressed the moment it opens.
function AppSettingsPopover({ state, locale, install_busy, actions }) {
  const progress = state.install_progress;
  const installable = state.app_update?.updateAvailable && state.app_update?.installerUrl;
  return (
    <>
      <button type="button" class="popover-backdrop" aria-label="关闭 DeziZovav 设置" onClick={actions.close_popover} />
      <div class="app-settings-popover" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div class="popover-head">
          <strong>DeziZovav设置</strong>
          {/* Named after what it closes: "关闭" alone reads as a setting's "Off". */}
          <button type="button" aria-label="关闭 DeziZovav 设置" onClick={actions.close_popover}>×</button>
        </div>
        <div class="popover-row account-row">
          <UserAvatar user={state.user} apiBase={state.api_base} />
          <span>当前账号</span>
          <strong translate={false}>{state.user ? state.user.name || state.user.identifier : avatar_name(null)}</strong>
          {state.user && (
            <button type="button" disabled={upgrade_writing(state)} onClick={actions.sign_out}>退出</button>
          )}
        </div>
        <div class="popover-row version-row">
          <span>当前版本</span>
          <strong translate={!state.app_version}>{app_version_text(state.app_version ? state.app_version.currentVersion ?? '' : undefined)}</strong>
          <small>{update_line(state)}</small>
          {state.app_update_checking ? (
            <button type="button" disabled>正在检查</button>
          ) : (
            installable && <button type="button" disabled={install_busy} onClick={actions.install_update}>安装更新</button>
          )}
          {progress && (
            <div class={progress.phase === 'failed' ? 'install-progress failed' : 'install-progress'}>
              <span>{progress.message}</span>
              <span>{`${progress.percent}%`}</span>
              <div class="bar"><div style={{ width: `${progress.percent}%` }} /></div>
            </div>
          )}
        </div>
        <div class="popover-row">
          <span>界面语言</span>
          <select value={locale} aria-label="界面语言" onChange={(e) => actions.set_locale(e.currentTarget.value)}>
            {LOCALES.map((l) => (
              <option key={l.code} value={l.code} translate={false}>{l.label}</option>
            ))}
          </select>
        </div>
        <div class="popover-row">
          <span>操作模式</span>
          <div class="segmented">
            <button type="button" class={state.advanced ? '' : 'active'} onClick={() => actions.set_advanced(false)}>普通模式</button>
            <button type="button" class={state.advanced ? 'active' : ''} onClick={() => actions.set_advanced(true)}>高级模式</button>
          </div>
        </div>
        <button type="button" class="help-button" onClick={actions.open_help}>帮助与支持</button>
      </div>
    </>
  );
}

/** The connection summary; while a run's device restarts unlisted, it is named first. */
function toolbar_summary(state, derived, locale) {
  const { physical, restarting } = derived;
  const summary = connection_summary(physical, state.pair_cache, state.tree_cache, restarting ? null : derived.selected, locale);
  return restarting ? restarting_summary(restarting, summary, physical.length, locale) : summary;
}

export function ShellFrame({ state, derived, locale, firmware_dot, install_busy, rescan_disabled, actions, children }) {
  return (
    <main class="app-shell">
      <Sidebar state={state} firmware_dot={firmware_dot} actions={actions} />
      <div class="workspace">
        <header class="toolbar">
          <div>
            <h1>{page_title(state.page)}</h1>
            {/* Built in the locale around the names the devices report, which stay as they came. */}
            <small translate={false}>{toolbar_summary(state, derived, locale)}</small>
          </div>
          <button type="button" class="primary" disabled={rescan_disabled} onClick={actions.rescan}>重新扫描</button>
        </header>
        <div class="page">{children}</div>
      </div>
      {state.popover_open && <AppSettingsPopover state={state} locale={locale} install_busy={install_busy} actions={actions} />}
    </main>
  );
}
