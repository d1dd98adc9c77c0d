// The test host's bundle only (vite build --mode test-host): without the
// native message handler the page talks to the loopback test host, with the
// token of the page URL.
import { http_transport } from './http_transport.js';

export function fallback_transport({ win, on_event }) {
  return http_transport({
    token: new URLSearchParams(win?.location?.search ?? '').get('dzToken') ?? '',
    fetch_fn: (...args) => win.fetch(...args),
    EventSourceClass: win?.EventSource,
    on_event,
  });
}
