import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  api_origins,
  confirm_dialog,
  convert_file_src,
  dismiss_held_close,
  held_close_work,
  invoke,
  invoke_with_timeout,
  listen,
  open_dialog,
  read_auth_token,
  remove_auth_token,
  running_back_end_work,
  save_dialog,
  set_menu_labels,
  set_running_work,
  store_auth_token,
} from './bridge/bridge.js';
import { edit_menu_labels } from './foundation/edit_menu.js';
import { read_stored, remove_stored, write_stored } from './foundation/local_storage.js';
import { check_stored_session, open_account_page, sign_in, sign_out } from './flows/account.js';
import { AiMinutesPage } from './views/ai_minutes_page.jsx';
import { CapturePage } from './views/capture_page.jsx';
import { CloseNotice, close_notice_work, listen_close_deferred, page_work } from './views/close_notice.jsx';
import { CAPTURE_TIMINGS, capture_actions, start_capture_page_reads } from './flows/capture.js';
import { AuthShell, CheckingCard, LoginCard, SplashShell } from './views/start_screens.jsx';
import { create_page_log, start_page_log } from './foundation/page_log.js';
import { initial_locale, set_locale } from './i18n/locales.js';
import { use_translate_after_render } from './i18n/use_translate_after_render.js';
import { LocaleContext } from './i18n/locale_context.js';
import { translate_dialog_options } from './i18n/translate.js';
import {
  app_install_busy,
  download_and_install_app,
  on_app_installer_progress,
  start_app_update_polling,
} from './flows/app_update.js';
import { read_device_status, refresh_device_tree, refresh_pair_info, rescan_devices } from './flows/device_reads.js';
import {
  apply_update_source,
  export_diagnostics_file,
  open_log_folder,
  write_serial_number,
} from './flows/diagnostics.js';
import { derive, DEFAULT_APP_MANIFEST_PATH, DEFAULT_FIRMWARE_MANIFEST_PATH, initial_page_state, upgrade_busy } from './flows/page_state.js';
import { start_polling } from './flows/polling.js';
import { create_rf_pairing } from './flows/rf_pairing.js';
import {
  apply_tx_wide_settings,
  choose_settings_target,
  read_target_settings,
  settings_view,
  start_settings_reads,
  write_target_settings,
} from './flows/settings.js';
import { create_store } from './flows/store.js';
import { start_firmware_checks } from './flows/firmware_check.js';
import { upgrade_actions } from './flows/upgrade_actions.js';
import { register_upgrade_progress } from './flows/upgrade_run.js';
import { firmware_dot } from './logic/firmware_version.js';
import { DiagnosticsPage, InternalPage, ProtocolPage } from './views/advanced_pages.jsx';
import { HelpPage } from './views/help_page.jsx';
import { HomePage } from './views/home_page.jsx';
import { SettingsPage } from './views/settings_page.jsx';
import { UpgradePage } from './views/upgrade_page.jsx';
import { serial_actions, start_serial_automation } from './flows/serial_upgrade.js';
import { is_advanced_page, ShellFrame } from './views/shell.jsx';

/** The maker's download site that prefixes the default update sources: the build's global download origin. */
export const DOWNLOAD_ORIGIN = __DZ_DOWNLOAD_ORIGIN__;

// Fields that flows keep for themselves: a change of them alone draws nothing.
const UNDRAWN_FIELDS = new Set(['in_flight']);

function drawn_change(prev, next) {
  for (const key in next) {
    if (next[key] !== prev[key] && !UNDRAWN_FIELDS.has(key)) return true;
  }
  return false;
}

function use_store(store) {
  const [state, setState] = useState(store.get());
  useEffect(() => {
    let shown = store.get();
    setState(shown);
    return store.subscribe((next) => {
      if (!drawn_change(shown, next)) return;
      shown = next;
      setState(next);
    });
  }, [store]);
  return state;
}

function use_log_lines(page_log) {
  const [lines, setLines] = useState(page_log.lines());
  useEffect(() => page_log.subscribe(setLines), [page_log]);
  return lines;
}

/** Listens to window focus and document visibility for the update polling. */
function focus_hook(fn) {
  const on_visible = () => document.visibilityState === 'visible' && fn();
  window.addEventListener('focus', fn);
  document.addEventListener('visibilitychange', on_visible);
  return () => {
    window.removeEventListener('focus', fn);
    document.removeEventListener('visibilitychange', on_visible);
  };
}

// One drawn frame, so a state just set shows before a long request; a hidden
// page draws none, so the wait is bounded.
function next_frame() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, CAPTURE_TIMINGS.frame_limit_ms);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/**
 * The native dialogs as the flows call them, speaking the current locale:
 * what the host shows (title, message, buttons, filter names) is translated
 * on its way out, as the drawn page is after each render. A file dialog
 * names its buttons and is given the locale, in which the host draws the
 * words it adds itself (places, columns, menus).
 */
function localised_dialogs(locale) {
  const options = (o) => translate_dialog_options(o, locale());
  const file_dialog = (o, okLabel) => ({ okLabel, cancelLabel: '取消', ...o, locale: locale() });
  return {
    open_dialog: (o) => open_dialog(options(file_dialog(o, '打开'))),
    save_dialog: (o) => save_dialog(options(file_dialog(o, '保存'))),
    confirm_dialog: (message, o = {}) => {
      const request = options({ ...o, message, okLabel: '确定', cancelLabel: '取消' });
      return confirm_dialog(request.message, request);
    },
  };
}

/** The page's root component: owns the locale, the page log, the store and the flows. */
export function AppShell() {
  const [locale, setLocale] = useState(initial_locale);
  const locale_ref = useRef(locale);
  locale_ref.current = locale;
  const page_log = useMemo(() => create_page_log({ invoke }), []);
  const store = useMemo(() => create_store(initial_page_state({ download_origin: DOWNLOAD_ORIGIN })), []);
  const dialogs = useMemo(() => localised_dialogs(() => locale_ref.current), []);
  const ports = useMemo(
    () => ({
      store,
      invoke,
      invoke_with_timeout,
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      now: () => Date.now(),
      log: page_log.ui_log,
      log_lines: page_log.lines,
      on_focus: focus_hook,
      open_dialog: dialogs.open_dialog,
      listen,
      next_frame,
    }),
    [store, page_log],
  );
  const pairing = useMemo(() => create_rf_pairing(ports), [ports]);
  const capture = useMemo(() => capture_actions(ports), [ports]);
  const account_ports = useMemo(
    () => ({
      ...ports,
      storage: { read: read_stored, write: write_stored, remove: remove_stored },
      credentials: { read: read_auth_token, store: store_auth_token, remove: remove_auth_token },
      origins: { global: '', china: '' },
      locale: () => locale_ref.current,
      timezone: () => Intl.DateTimeFormat().resolvedOptions().timeZone ?? '',
    }),
    [ports],
  );
  const minutes_ports = useMemo(
    () => ({
      ...ports,
      listen,
      ...dialogs,
      storage: { read: read_stored, write: write_stored, remove: remove_stored },
      clipboard: (text) => navigator.clipboard.writeText(text),
      account: () => ({ api_base: store.get().api_base, token: store.get().token }),
    }),
    [ports],
  );
  const state = use_store(store);
  const log_lines = use_log_lines(page_log);
  const shell = useRef(null);

  useEffect(() => {
    set_locale(locale);
    set_menu_labels(edit_menu_labels(locale)).catch(() => {});
  }, [locale]);

  useEffect(() => {
    let live = true;
    start_page_log({ invoke }).then((dir) => {
      if (live && dir) store.set({ log_dir: dir });
    });
    return () => {
      live = false;
    };
  }, []);

  // The flows run as long as the page does.
  useEffect(() => {
    const on_visibility = () => store.set({ visible: document.visibilityState === 'visible' });
    on_visibility();
    document.addEventListener('visibilitychange', on_visibility);
    // Listening from the start, not from when a popover is drawn, so that an
    // Escape pressed the moment the popover opens closes it.
    const on_key = (e) => {
      if (e.ctrlKey && e.shiftKey && (e.key === 'd' || e.key === 'D')) {
        e.preventDefault();
        store.set((s) => ({ ...s, advanced: !s.advanced }));
      } else if (e.key === 'Escape' && store.get().popover_open) {
        store.set({ popover_open: false });
      }
    };
    window.addEventListener('keydown', on_key);
    // The stored session is checked once, beside the splash.
    api_origins()
      .catch(() => ({ global: '', china: '' }))
      .then((origins) => {
        account_ports.origins = origins;
        return check_stored_session(account_ports);
      });
    // Whenever a user becomes signed in: the application's version.
    let was_signed_in = false;
    const unwatch_sign_in = store.subscribe((s) => {
      if (s.signed_in === was_signed_in) return;
      was_signed_in = s.signed_in;
      if (!s.signed_in) return;
      invoke('get_app_version').then(
        (version) => store.set({ app_version: version }),
        (error) => page_log.ui_log(`读取软件版本失败：${typeof error === 'string' ? error : String(error)}`),
      );
    });
    const stops = [
      unwatch_sign_in,
      start_polling(ports),
      start_settings_reads(ports),
      start_app_update_polling(ports),
      start_firmware_checks(ports),
      register_upgrade_progress(ports, listen),
      start_capture_page_reads(ports),
      start_serial_automation(ports),
      listen_close_deferred({
        ...ports,
        back_end_work: running_back_end_work,
        held_close_work,
        dismiss_held_close,
        every: (ms, fn) => {
          const timer = setInterval(fn, ms);
          return () => clearInterval(timer);
        },
      }),
    ];
    // A close asks the page what it runs (no tray shows the icon).
    set_running_work(() => page_work(store.get()));
    let unlisten = null;
    listen('app-installer-progress', (event) => on_app_installer_progress(ports, event)).then((fn) => {
      unlisten = fn;
    });
    return () => {
      document.removeEventListener('visibilitychange', on_visibility);
      window.removeEventListener('keydown', on_key);
      for (const stop of stops) stop();
      set_running_work(null);
      if (typeof unlisten === 'function') unlisten();
    };
  }, [ports]);

  use_translate_after_render(shell, locale);

  const derived = derive(state);
  const busy_upgrade = upgrade_busy(state);
  const install_busy = app_install_busy(state);
  const view = settings_view(state);

  const select = (device) => {
    if (upgrade_busy(store.get())) {
      page_log.ui_log('升级进行中，暂时不能切换设备');
      return;
    }
    store.set({ selected_id: device.id });
  };

  const actions = {
    go: (page) => store.set({ page }),
    brand_click: () =>
      store.set((s) => {
        const clicks = s.brand_clicks + 1;
        if (clicks < 5) return { ...s, brand_clicks: clicks };
        page_log.ui_log('已进入高级模式');
        return { ...s, brand_clicks: 0, advanced: true };
      }),
    toggle_popover: () => store.set((s) => ({ ...s, popover_open: !s.popover_open })),
    close_popover: () => store.set({ popover_open: false }),
    set_advanced: (on) => store.set({ advanced: on }),
    open_help: () => store.set({ page: 'help', popover_open: false }),
    set_locale: (code) => setLocale(code),
    sign_out: () => sign_out(account_ports),
    rescan: () => rescan_devices(ports),
    install_update: () => download_and_install_app(ports),
    select,
    read: (target, options) => read_target_settings(ports, target, options),
    choose: (target) => choose_settings_target(ports, target),
    write: (target, patch) => write_target_settings(ports, target, patch),
    write_tx_wide: (patch) => apply_tx_wide_settings(ports, patch),
    refresh_pairs: () => refresh_pair_info(ports, derived.rx, { silent: false }),
    pair_slot: (slot) => store.set({ pair_slot: slot }),
    open_log_folder: () => open_log_folder(ports),
    export_diagnostics: () => export_diagnostics_file(ports),
    read_tree: (device) => refresh_device_tree(ports, device, { busy: true }),
    read_status: (target) => read_device_status(ports, target),
    set_app_source: (text) => apply_update_source(ports, 'app_manifest_url', text, DOWNLOAD_ORIGIN + DEFAULT_APP_MANIFEST_PATH),
    set_firmware_source: (text) =>
      apply_update_source(ports, 'firmware_source_url', text, DOWNLOAD_ORIGIN + DEFAULT_FIRMWARE_MANIFEST_PATH),
    set_sn_text: (text) => store.set({ sn_text: text }),
    write_sn: () => write_serial_number(ports),
    upgrade: upgrade_actions(ports),
    capture,
  };
  actions.serial = serial_actions(ports, select);

  // Only the signed-in shell is translated after drawing (its ref is set
  // there alone); the splash and the sign-in screens draw their own texts.
  if (state.splash_shown) {
    return (
      <div class="shell-root">
        <SplashShell locale={locale} onDismiss={() => store.set({ splash_shown: false })} />
      </div>
    );
  }
  if (!state.signed_in) {
    return (
      <div class="shell-root">
        <AuthShell locale={locale} onLocale={setLocale}>
          <CloseNotice work={close_notice_work(state)} locale={locale}
            onDismiss={() => store.set({ close_deferred: false })} />
          {state.session_checking ? (
            <CheckingCard locale={locale} />
          ) : (
            <LoginCard locale={locale} busy={state.signin_busy} error={state.signin_error}
              onSubmit={(identifier, password, remember) => sign_in(account_ports, identifier, password, remember)}
              onRegister={() => open_account_page(account_ports, 'register')}
              onForgot={() => open_account_page(account_ports, 'forgot')} />
          )}
        </AuthShell>
      </div>
    );
  }

  let page = null;
  if (state.page === 'aiMinutes') {
    page = <AiMinutesPage ports={minutes_ports} />;
  } else if (state.page === 'home') {
    page = (
      <HomePage physical={derived.physical} selected={derived.selected} info_cache={state.info_cache}
        upgrade_busy={busy_upgrade} onSelect={select} />
    );
  } else if (state.page === 'upgrade') {
    page = <UpgradePage state={state} derived={derived} actions={actions} />;
  } else if (state.page === 'settings') {
    page = <SettingsPage state={state} derived={derived} view={view} actions={actions} pairing={pairing} />;
  } else if (state.page === 'help') {
    page = <HelpPage log_dir={state.log_dir} onOpenLogFolder={actions.open_log_folder} />;
  } else if (is_advanced_page(state.page) && state.advanced) {
    if (state.page === 'diagnostics') {
      page = <DiagnosticsPage state={state} log_lines={log_lines} upgrade_busy={busy_upgrade} actions={actions} />;
    } else if (state.page === 'protocol') {
      page = <ProtocolPage state={state} derived={derived} actions={actions} />;
    } else if (state.page === 'uiCapture') {
      page = <CapturePage state={state} derived={derived} actions={actions.capture} asset_url={convert_file_src} />;
    } else if (state.page === 'internal') {
      page = <InternalPage state={state} derived={derived} install_busy={install_busy} actions={actions} />;
    }
  }

  return (
    <div ref={shell} class="shell-root">
      <LocaleContext.Provider value={locale}>
      <ShellFrame state={state} derived={derived} locale={locale} firmware_dot={firmware_dot(state.firmware_cache, derived.physical, state.tree_cache, state.info_cache)}
        install_busy={install_busy} rescan_disabled={state.busy || busy_upgrade} actions={actions}>
        <CloseNotice work={close_notice_work(state)} onDismiss={() => store.set({ close_deferred: false })} />
        {page}
      </ShellFrame>
      </LocaleContext.Provider>
    </div>
  );
}
