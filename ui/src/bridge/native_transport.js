// Calls to the native host through its WebKit message handler. Every call
// carries a fresh id and the identity of this page load; the host answers it
// by evaluating window.__dzBridge.reply({id, ok, load, value}) in the page.
// Ids start again at 1 after a reload, so an answer that carries another
// load's identity (a call of the page before the reload) is dropped.

export const NATIVE_ASSET_PREFIX = 'dzasset://localhost/';

/** 128 random bits as hexadecimal text: this page load's identity. */
export function new_load_identity() {
  const words = globalThis.crypto.getRandomValues(new Uint32Array(4));
  return Array.from(words, (w) => w.toString(16).padStart(8, '0')).join('');
}

export function native_transport(handler, load = new_load_identity()) {
  const pending = new Map();
  let next_id = 1;

  function send(kind, fields) {
    const id = next_id++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        handler.postMessage(JSON.stringify({ kind, id, load, ...fields }));
      } catch (error) {
        pending.delete(id);
        reject(error_text(error));
      }
    });
  }

  return {
    name: 'native',
    invoke: (cmd, args) => send('invoke', { cmd, args }),
    dialog: (op, options) => send('dialog', { op, options }),
    credential: (op, name, value) => send('credential', { op, name, value }),
    config: () => send('config', {}),
    // The kinds of the back end's work that run now (a list of names).
    work: () => send('work', {}),
    // The close that running work holds ('read': the kinds of that work), or
    // its notice gone ('dismiss').
    held: (op) => send('held', { op }),
    // The labels of the context menu's editing items, in the page's language.
    menu_labels: (labels) => send('menu', { labels }),
    load,
    reply(id, ok, value, reply_load) {
      if (reply_load !== load) return;
      const key = Number(id);
      const call = pending.get(key);
      if (!call) return;
      pending.delete(key);
      if (ok) call.resolve(value);
      else call.reject(error_text(value));
    },
    // Events arrive through window.__dzBridge.event; nothing to open here.
    open_events: () => Promise.resolve(),
    convert_file_src: (path) => NATIVE_ASSET_PREFIX + encodeURIComponent(path),
  };
}

/** A failed call rejects with its error as plain text. */
export function error_text(value) {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (value === undefined || value === null) return '';
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}
