import { upgrade_busy } from '../flows/page_state.js';
import { translate_text } from '../i18n/translate.js';

/** The host's event when a close only minimized the window (no tray shows the icon). */
export const CLOSE_DEFERRED_EVENT = 'window-close-deferred';

export const CLOSE_NOTICE_TEXT = '窗口已最小化：以下工作仍在进行，完成后即可关闭 DeziZovav。';

/** The page's own work that a close waits for: an upgrade run from its start to its verdict. */
export const PAGE_WORK_UPGRADE = 'upgrade';

/**
 * What the notice calls each kind of work, in the order it lists them: the
 * page's upgrade run, then the back end's kinds (commands/long_work.hpp).
 */
export const WORK_NAMES = Object.freeze({
  upgrade: '固件升级',
  write: '固件写入',
  firmwareDownload: '固件下载',
  installerDownload: '安装包下载',
  recording: '录音',
  import: '音频导入',
  upload: '上传到云端',
  minutesExport: '纪要导出',
  diagnosticsExport: '诊断信息导出',
});

// The back end's parts of an upgrade run, named by the run itself while it lasts.
const PARTS_OF_AN_UPGRADE = new Set(['write', 'firmwareDownload']);

/** How often the notice asks the back end what still runs. */
export const CLOSE_NOTICE_POLL_MS = 1000;

/** The page's own running work, as the host is told when it asks on a close. */
export function page_work(state) {
  return upgrade_busy(state) ? [PAGE_WORK_UPGRADE] : [];
}

/** The kinds the notice names: known ones only, each once, in WORK_NAMES order. */
export function notice_work(page, back_end) {
  const running = new Set([...page, ...back_end]);
  if (running.has(PAGE_WORK_UPGRADE)) for (const part of PARTS_OF_AN_UPGRADE) running.delete(part);
  return Object.keys(WORK_NAMES).filter((kind) => running.has(kind));
}

/** The kinds the notice names in this state; none once the notice was dismissed or its work has ended. */
export function close_notice_work(state) {
  if (!state.close_deferred) return [];
  return notice_work(page_work(state), state.close_back_end_work ?? []);
}

/**
 * Where no tray shows the icon, a close ends the program unless work runs
 * that its end would cut off; then the close only minimizes the window, and
 * this notice says so when the user comes back to it and names the work that
 * still runs. It goes when that work has ended, or when it is dismissed.
 * The signed-in shell translates it after drawing; the start screens (the
 * sign-in card, "Restoring session"), which draw their own texts, pass their
 * `locale` and it is drawn in it.
 */
export function CloseNotice({ work, onDismiss, locale }) {
  if (!work || work.length === 0) return null;
  const t = locale ? (text) => translate_text(text, locale) : (text) => text;
  return (
    <div class="callout warning close-notice" role="status" style={{ marginBottom: '16px' }}>
      <div class="close-notice-text">
        <p>{t(CLOSE_NOTICE_TEXT)}</p>
        <ul class="close-notice-work">
          {work.map((kind) => <li key={kind}>{t(WORK_NAMES[kind])}</li>)}
        </ul>
      </div>
      <button type="button" onClick={onDismiss}>{t('知道了')}</button>
    </div>
  );
}

/**
 * Listens for the host's event for as long as the page runs, so that a close
 * before the shell is drawn (the splash, the sign-in check) is not missed:
 * the store keeps `close_deferred` with the back end's work the event named,
 * and the page log the notice's text with the names. A close that came while
 * the page was not there to hear it (still loading, or loading again after
 * its process ended) is read from the host once the page listens
 * (`held_close_work`, resolving with the kinds that hold it; none when it
 * fails) and shown the same way. While the notice stands, the back end is
 * asked every CLOSE_NOTICE_POLL_MS what still runs (`back_end_work`,
 * resolving with its kinds; a failed answer counts as none), and the notice
 * goes once nothing it names runs any more; when it goes, dismissed or not,
 * the host is told (`dismiss_held_close`) so that no later page shows it again.
 * Ports: { listen, store, log, back_end_work, held_close_work, dismiss_held_close,
 * every(ms, fn) -> stop }. Returns the function that stops listening.
 */
export function listen_close_deferred({ listen, store, log, back_end_work, held_close_work, dismiss_held_close, every }) {
  let live = true;
  let stop_listening = null;
  let stop_polling = null;
  const poll = () => {
    Promise.resolve()
      .then(() => back_end_work())
      .catch(() => [])
      .then((kinds) => {
        if (live && store.get().close_deferred) store.set({ close_back_end_work: Array.isArray(kinds) ? kinds : [] });
      });
  };
  const follow = (s) => {
    if (s.close_deferred && close_notice_work(s).length === 0) {
      store.set({ close_deferred: false });
      return;
    }
    if (s.close_deferred && !stop_polling) stop_polling = every(CLOSE_NOTICE_POLL_MS, poll);
    if (!s.close_deferred && stop_polling) {
      stop_polling();
      stop_polling = null;
      if (dismiss_held_close) Promise.resolve().then(() => dismiss_held_close()).catch(() => {});
    }
  };
  const unsubscribe = store.subscribe(follow);
  const deferred = (work) => {
    const named = Array.isArray(work) ? work.filter((kind) => typeof kind === 'string') : [];
    const items = notice_work(named, []).map((kind) => WORK_NAMES[kind]).join('、');
    log(items ? `窗口已最小化：以下工作仍在进行，完成后即可关闭 DeziZovav。（${items}）` : CLOSE_NOTICE_TEXT);
    store.set({ close_deferred: true, close_back_end_work: named.filter((kind) => kind !== PAGE_WORK_UPGRADE) });
  };
  listen(CLOSE_DEFERRED_EVENT, (payload) => deferred(payload?.work))
    .then((fn) => {
      if (live) stop_listening = fn;
      else fn();
      // Read only once the page listens: a close from then on comes as the event.
      return live && held_close_work ? held_close_work() : [];
    })
    .catch(() => [])
    .then((held) => {
      if (live && Array.isArray(held) && held.length > 0 && !store.get().close_deferred) deferred(held);
    });
  return () => {
    live = false;
    unsubscribe();
    if (stop_polling) stop_polling();
    if (typeof stop_listening === 'function') stop_listening();
  };
}
