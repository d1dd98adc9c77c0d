// The page's one way to its host: commands, events, native dialogs and local
// file URLs. The transport is chosen once when the page loads: the native
// host's WebKit message handler when it exists, else the bundle's fallback:
// the loopback test host in the test host's bundle, nothing in the shipped one
// (the build maps "dz-host-fallback" to test_support/fallback_test_host.js or
// fallback_none.js, see vite.config.js).
import { native_transport } from './native_transport.js';
import { fallback_transport as bundle_fallback } from 'dz-host-fallback';
import { DEFAULT_INVOKE_LIMIT_MS } from '../foundation/timeouts.js';
import { STORAGE_KEYS } from '../foundation/storage_keys.js';

export function create_bridge(win, fallback_transport = bundle_fallback) {
  const handlers = new Map();

  function dispatch(name, payload) {
    const set = handlers.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`event handler for ${name} failed`, error);
      }
    }
  }

  const native_handler = win?.webkit?.messageHandlers?.dz;
  const transport = native_handler
    ? native_transport(native_handler)
    : fallback_transport({ win, on_event: dispatch });

  function invoke(name, args = {}) {
    return transport.invoke(name, args ?? {});
  }

  function invoke_with_timeout(command, args = {}, limit = DEFAULT_INVOKE_LIMIT_MS) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${command} 超时`)), limit);
      invoke(command, args).then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (error) => {
          clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  /** Resolves with the function that stops listening; registration never fails. */
  async function listen(name, handler) {
    let set = handlers.get(name);
    if (!set) handlers.set(name, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    try {
      await transport.open_events(name);
    } catch {
      // A stream that cannot be opened leaves the handler without events.
    }
    return () => {
      set.delete(entry);
    };
  }

  /**
   * Open-file dialog for one file; the chosen path, or null when cancelled.
   * The button labels and the locale (a code such as "de-DE") are optional.
   */
  async function open_dialog({ title, defaultPath, filters = [], okLabel, cancelLabel, locale } = {}) {
    const value = await transport.dialog('open', {
      title,
      multiple: false,
      directory: false,
      defaultPath,
      filters,
      okLabel,
      cancelLabel,
      locale,
    });
    return chosen_path(value);
  }

  /** Save-file dialog; the chosen path, or null when cancelled. Options as for the open dialog. */
  async function save_dialog({ title, defaultPath, filters = [], okLabel, cancelLabel, locale } = {}) {
    return chosen_path(await transport.dialog('save', { title, defaultPath, filters, okLabel, cancelLabel, locale }));
  }

  /** Warning dialog with OK and Cancel (labels optional); true only when OK was pressed. */
  async function confirm_dialog(message, { title, okLabel, cancelLabel } = {}) {
    const value = await transport.dialog('message', {
      title,
      message,
      kind: 'warning',
      buttons: 'okCancel',
      okLabel,
      cancelLabel,
    });
    return value === true;
  }

  // The sign-in token lives in the system's protected credential storage,
  // reached through the host; it never touches local storage or a log.
  async function read_auth_token() {
    const value = await transport.credential('get', STORAGE_KEYS.authToken);
    return typeof value === 'string' && value !== '' ? value : null;
  }
  const store_auth_token = (token) => transport.credential('set', STORAGE_KEYS.authToken, String(token));
  const remove_auth_token = () => transport.credential('remove', STORAGE_KEYS.authToken);

  // The two account and minutes service origins the host is configured with.
  async function api_origins() {
    const value = await transport.config();
    return { global: String(value?.global ?? ''), china: String(value?.china ?? '') };
  }

  // The back end's running work, where the host can tell it; nothing elsewhere.
  async function running_back_end_work() {
    if (typeof transport.work !== 'function') return [];
    const value = await transport.work();
    return Array.isArray(value) ? value.filter((kind) => typeof kind === 'string') : [];
  }

  // The work that holds a close the page may not have heard of (it was still
  // loading), where the host keeps it; nothing elsewhere.
  async function held_close_work() {
    if (typeof transport.held !== 'function') return [];
    const value = await transport.held('read');
    return Array.isArray(value) ? value.filter((kind) => typeof kind === 'string') : [];
  }
  function dismiss_held_close() {
    if (typeof transport.held !== 'function') return Promise.resolve();
    return transport.held('dismiss');
  }

  // The context menu's labels, where the host draws that menu itself.
  function set_menu_labels(labels) {
    if (typeof transport.menu_labels !== 'function') return Promise.resolve();
    return transport.menu_labels(labels);
  }

  // What the page says it runs when the host asks (a close of the window):
  // the provider's names as a JSON text; none until a provider is set, or
  // when it fails.
  let work_provider = () => [];
  function running_work() {
    try {
      const names = work_provider();
      return JSON.stringify(Array.isArray(names) ? names : []);
    } catch {
      return '[]';
    }
  }

  return {
    transport: transport.name,
    running_back_end_work,
    held_close_work,
    dismiss_held_close,
    set_menu_labels,
    set_running_work: (provider) => {
      work_provider = typeof provider === 'function' ? provider : () => [];
    },
    read_auth_token,
    store_auth_token,
    remove_auth_token,
    api_origins,
    invoke,
    invoke_with_timeout,
    listen,
    open_dialog,
    save_dialog,
    confirm_dialog,
    convert_file_src: (path) => transport.convert_file_src(path),
    // Entry points the native host evaluates in the page.
    // An answer comes as one object ({id, ok, load, value}): the host's
    // script of that form is read by the engine as data, not compiled.
    reply: (message) => transport.reply(message?.id, message?.ok === true, message?.value, message?.load),
    event: (name, payload) => dispatch(name, payload),
    running_work,
  };
}

function chosen_path(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

let current = null;

/** Creates the page's bridge and publishes it as window.__dzBridge. */
export function install_bridge(win) {
  current = create_bridge(win);
  win.__dzBridge = current;
  return current;
}

function bridge() {
  return current ?? install_bridge(window);
}

export const invoke = (name, args) => bridge().invoke(name, args);
export const invoke_with_timeout = (name, args, limit) =>
  bridge().invoke_with_timeout(name, args, limit);
export const listen = (name, handler) => bridge().listen(name, handler);
export const open_dialog = (options) => bridge().open_dialog(options);
export const save_dialog = (options) => bridge().save_dialog(options);
export const confirm_dialog = (message, options) => bridge().confirm_dialog(message, options);
export const convert_file_src = (path) => bridge().convert_file_src(path);
export const read_auth_token = () => bridge().read_auth_token();
export const store_auth_token = (token) => bridge().store_auth_token(token);
export const remove_auth_token = () => bridge().remove_auth_token();
export const api_origins = () => bridge().api_origins();
export const running_back_end_work = () => bridge().running_back_end_work();
export const held_close_work = () => bridge().held_close_work();
export const dismiss_held_close = () => bridge().dismiss_held_close();
export const set_menu_labels = (labels) => bridge().set_menu_labels(labels);
export const set_running_work = (provider) => bridge().set_running_work(provider);
