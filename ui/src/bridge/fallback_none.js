// The shipped page's answer when the window has no native message handler
// (the page opened anywhere but the desktop host): every call fails with one
// text. The loopback transport of the test host is not part of this bundle.
export const NO_HOST_TEXT = '页面未连接到 DeziZovav 宿主';

export function fallback_transport() {
  const refuse = () => Promise.reject(NO_HOST_TEXT);
  return {
    name: 'none',
    invoke: refuse,
    dialog: refuse,
    credential: refuse,
    reply() {},
    open_events: () => Promise.resolve(),
    convert_file_src: () => '',
  };
}
