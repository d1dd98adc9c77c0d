/** The host's event when a close only minimized the window (no tray shows the icon). */
export const CLOSE_DEFERRED_EVENT = 'window-close-deferred';

export const CLOSE_DEFERRED_TEXT = '窗口已最小化：固件写入、下载或录音仍在进行，完成后即可关闭 DeziZovav。';

/**
 * Where no tray shows the icon, a close ends the program unless a firmware
 * write, a download or a recording runs; then the close only minimizes the
 * window, and this notice says why when the user comes back to it: the work
 * goes on, and the program can be closed once it has ended. Shown until the
 * user dismisses it.
 */
export function CloseNotice({ shown, onDismiss }) {
  if (!shown) return null;
  return (
    <div class="callout warning close-notice" role="status" style={{ marginBottom: '16px' }}>
      <p>{CLOSE_DEFERRED_TEXT}</p>
      <button type="button" onClick={onDismiss}>知道了</button>
    </div>
  );
}

/**
 * Listens for the host's event for as long as the page runs, so that a close
 * before the shell is drawn (the splash, the sign-in check) is not missed:
 * the store keeps `close_deferred` and the page log the notice's text.
 * Returns the function that stops listening.
 */
export function listen_close_deferred({ listen, store, log }) {
  let live = true;
  let stop = null;
  listen(CLOSE_DEFERRED_EVENT, () => {
    store.set({ close_deferred: true });
    log(CLOSE_DEFERRED_TEXT);
  }).then((fn) => {
    if (live) stop = fn;
    else fn();
  });
  return () => {
    live = false;
    if (typeof stop === 'function') stop();
  };
}
