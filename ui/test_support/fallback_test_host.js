// The test host's bundle only (vite build --mode test-host): without the
// native message handler the page talks to the loopback test host, with the
// token of the page URL. Its calls go through a worker where the page can
// start one (their answers are read and decoded off the main thread, as the
// native host's are).
import { http_transport } from './http_transport.js';

function start_request_worker(win) {
  if (typeof win?.Worker !== 'function' || typeof Worker !== 'function') return null;
  try {
    // Written out so that the build bundles the worker as a file of its own.
    return new Worker(new URL('./http_request_worker.js', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

export function fallback_transport({ win, on_event }) {
  return http_transport({
    token: new URLSearchParams(win?.location?.search ?? '').get('dzToken') ?? '',
    fetch_fn: (...args) => win.fetch(...args),
    EventSourceClass: win?.EventSource,
    on_event,
    request_worker: start_request_worker(win),
  });
}
