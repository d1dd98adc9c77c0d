// The page's one store: a state that is replaced, never changed in place.
// `set` takes a partial state or a function of the current state; listeners
// run after every change, synchronously, so a flow that sets a flag and a
// second flow started in the same moment both see it.

export function create_store(initial) {
  let state = initial;
  const listeners = new Set();
  return {
    get: () => state,
    set(change) {
      const next = typeof change === 'function' ? change(state) : { ...state, ...change };
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener(state);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** A copy of a keyed cache with one entry set. */
export function with_entry(cache, key, value) {
  return { ...(cache ?? {}), [key]: value };
}

/** A copy of a keyed cache without the entries named. */
export function without_entries(cache, ...keys) {
  const next = { ...(cache ?? {}) };
  for (const key of keys) delete next[key];
  return next;
}

/** Sets (`on`) or clears a key of one of the in-flight sets in state.in_flight[kind]. */
export function mark_in_flight(store, kind, key, on) {
  store.set((s) => {
    const set = s.in_flight?.[kind] ?? {};
    const next = on ? { ...set, [key]: true } : without_entries(set, key);
    return { ...s, in_flight: { ...s.in_flight, [kind]: next } };
  });
}

export function is_in_flight(state, kind, key) {
  return Boolean(state.in_flight?.[kind]?.[key]);
}

/** The text of an error as the page shows it: a back-end text as it came, else "Error: " and the message. */
export function error_text(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `Error: ${error.message}`;
  return String(error);
}

/**
 * The sign-in session a call is made in. Sign-out starts a new session, so a
 * call made before it can tell that its answer belongs to nobody any more.
 */
export function current_session(store) {
  return store.get().session;
}

/** True when the session a call was made in is over (signed out since, or signed in again). */
export function session_over(store, session) {
  const state = store.get();
  return !state.signed_in || state.session !== session;
}
