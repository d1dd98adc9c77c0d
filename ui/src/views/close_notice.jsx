import { useEffect, useState } from 'preact/hooks';

/** The host's event when a close only minimized the window (no tray shows the icon). */
export const CLOSE_DEFERRED_EVENT = 'window-close-deferred';

export const CLOSE_DEFERRED_TEXT = '窗口已最小化：固件写入、下载或录音仍在进行，完成后即可关闭 DeziZovav。';

/**
 * Where no tray shows the icon, a close ends the program unless a firmware
 * write, a download or a recording runs; then the close only minimizes the
 * window, and this notice says why when the user comes back to it: the work
 * goes on, and the program can be closed once it has ended. It stays until
 * dismissed; the page log keeps the text too.
 */
export function CloseNotice({ listen, log }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let live = true;
    let stop = null;
    listen(CLOSE_DEFERRED_EVENT, () => {
      setShown(true);
      log(CLOSE_DEFERRED_TEXT);
    }).then((fn) => {
      if (live) stop = fn;
      else fn();
    });
    return () => {
      live = false;
      if (typeof stop === 'function') stop();
    };
  }, [listen, log]);
  if (!shown) return null;
  return (
    <div class="callout warning close-notice" role="status">
      <p>{CLOSE_DEFERRED_TEXT}</p>
      <button type="button" onClick={() => setShown(false)}>知道了</button>
    </div>
  );
}
