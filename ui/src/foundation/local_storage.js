// The web view's local storage. A storage that is missing or refuses access
// (quota, privacy settings) reads as absent and ignores writes: the page then
// simply forgets the value at the next start.

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function read_stored(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function write_stored(key, value) {
  try {
    storage()?.setItem(key, String(value));
  } catch {
    // see above
  }
}

export function remove_stored(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // see above
  }
}
