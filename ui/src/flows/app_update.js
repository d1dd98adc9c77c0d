// The application's own update: one check (silent or not), the polling while
// signed in, and the installer download and install.
import { format_duration, format_size, format_speed } from '../foundation/format.js';
import { error_text } from './store.js';

export const APP_UPDATE_TIMINGS = Object.freeze({ poll_period: 300000, focus_gap: 60000 });

const INSTALL_BUSY_PHASES = ['downloading', 'verifying', 'installing'];

export function app_install_busy(state) {
  return INSTALL_BUSY_PHASES.includes(state.install_progress?.phase);
}

export async function poll_app_update(ports, silent = true) {
  if (ports.store.get().app_update_checking) return null;
  ports.store.set({ app_update_checking: true, last_check_start: ports.now() });
  try {
    const update = await ports.invoke('check_app_update', { sourceUrl: ports.store.get().app_manifest_url });
    ports.store.set({ app_update: update });
    if (!silent || update?.updateAvailable) {
      ports.log(update?.updateAvailable ? `发现软件新版本 ${update.latestVersion}` : '软件已是最新版本');
    }
    return update;
  } catch (error) {
    if (!silent) {
      ports.store.set({ app_update: null });
      ports.log(`软件更新检查失败：${error_text(error)}`);
    }
    return null;
  } finally {
    ports.store.set({ app_update_checking: false });
  }
}

function random_base36(random, n) {
  let out = '';
  while (out.length < n) out += Math.floor(random() * 36).toString(36);
  return out;
}

export function make_request_id(prefix, now, random = Math.random) {
  return `${prefix}-${now}-${random_base36(random, 6)}`;
}

function installable(update) {
  return Boolean(update?.updateAvailable && update?.installerUrl);
}

export async function download_and_install_app(ports) {
  const state = ports.store.get();
  if (app_install_busy(state) || state.install_request_id) return;
  let update = state.app_update;
  if (!installable(update)) update = await poll_app_update(ports, false);
  if (!installable(update)) {
    ports.log('未找到可安装的软件更新');
    return;
  }
  const request_id = make_request_id('app-install', ports.now(), ports.random);
  const started = ports.now();
  ports.store.set({
    install_request_id: request_id,
    install_progress: {
      requestId: request_id,
      phase: 'downloading',
      percent: 0,
      message: '正在下载安装包',
      transferredBytes: 0,
      totalBytes: update.size ?? 0,
    },
    busy: true,
  });
  ports.log(`开始下载 DeziZovav 安装包 ${update.latestVersion}`);
  try {
    const file = await ports.invoke('download_app_installer', {
      url: update.installerUrl,
      sha256: update.sha256,
      size: update.size ?? null,
      requestId: request_id,
    });
    const elapsed = ports.now() - started;
    ports.log(
      `安装包下载完成：${format_size(file.sizeBytes)}，用时 ${format_duration(elapsed)}，速度 ${format_speed(file.sizeBytes, elapsed)}`,
    );
    ports.store.set({
      install_progress: {
        requestId: request_id,
        phase: 'installing',
        percent: 100,
        message: '正在卸载当前版本并安装新版',
        transferredBytes: file.sizeBytes,
        totalBytes: file.sizeBytes,
      },
    });
    ports.log('安装流程已启动，DeziZovav 将退出并安装新版');
    await ports.invoke('install_app_update', { path: file.path });
  } catch (error) {
    const text = error_text(error);
    const last = ports.store.get().install_progress;
    const percent = last?.requestId === request_id ? last.percent : 0;
    ports.store.set({
      install_progress: {
        ...(last ?? {}),
        requestId: request_id,
        phase: 'failed',
        percent,
        message: text.includes('授权') || text.toLowerCase().includes('cancel') ? '安装授权被取消或启动失败' : '安装更新失败',
      },
      install_request_id: '',
      busy: false,
    });
    ports.log(`安装更新失败：${text}`);
  }
}

/** Progress events of the running installer download; others are ignored. */
export function on_app_installer_progress(ports, event) {
  const state = ports.store.get();
  if (!event || event.requestId !== state.install_request_id || !state.install_request_id) return;
  const percent = Math.min(100, Math.max(0, Math.round(Number(event.percent) || 0)));
  ports.store.set({ install_progress: { ...event, percent } });
}

/**
 * Polling while signed in: one silent check at sign-in and whenever the
 * install state or the manifest address changes, one every five minutes, and
 * on focus or visibility after a minute since the last check began.
 * `ports.on_focus(fn)` registers the focus and visibility hook and returns
 * its remover.
 */
export function start_app_update_polling(ports) {
  const set_interval = ports.set_interval ?? ((fn, ms) => setInterval(fn, ms));
  const clear_interval = ports.clear_interval ?? ((id) => clearInterval(id));
  const { store } = ports;
  let interval = null;
  let last_inputs = null;
  const check = (state) => {
    if (!state.signed_in) {
      if (interval !== null) clear_interval(interval);
      interval = null;
      last_inputs = null;
      if (state.last_check_start !== 0) store.set({ last_check_start: 0 });
      return;
    }
    if (interval === null) {
      interval = set_interval(() => {
        const s = store.get();
        if (!app_install_busy(s) && !s.app_update_checking) poll_app_update(ports, true);
      }, APP_UPDATE_TIMINGS.poll_period);
    }
    const inputs = `${app_install_busy(state)}|${state.app_manifest_url}`;
    if (inputs !== last_inputs) {
      last_inputs = inputs;
      poll_app_update(ports, true);
    }
  };
  const unsubscribe = store.subscribe(check);
  check(store.get());
  const remove_focus = ports.on_focus
    ? ports.on_focus(() => {
        const s = store.get();
        if (!s.signed_in || !s.visible || app_install_busy(s) || s.app_update_checking) return;
        if (ports.now() - s.last_check_start < APP_UPDATE_TIMINGS.focus_gap) return;
        poll_app_update(ports, true);
      })
    : () => {};
  return () => {
    unsubscribe();
    remove_focus();
    if (interval !== null) clear_interval(interval);
  };
}
