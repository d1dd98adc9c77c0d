// The start sequence's session check, sign-in and sign-out. Ports:
// { store, invoke, log, storage: {read, write, remove}, credentials:
//   {read, store, remove}, origins: {global, china}, locale(), timezone() }.
import { account_error, account_text, mask_identifier, usable_api_base } from '../logic/account.js';
import { STORAGE_KEYS } from '../foundation/storage_keys.js';
import { upgrade_busy, upgrade_writing } from './page_state.js';
import { error_text } from './store.js';
import { cancel_upgrade } from './upgrade_state.js';

/** Reads the token and the API base, then checks the stored session once. */
export async function check_stored_session(ports) {
  const token = (await ports.credentials.read().catch(() => null)) ?? '';
  const api_base = usable_api_base(ports.storage.read(STORAGE_KEYS.authApiBase), ports.origins);
  ports.store.set({ token, api_base });
  if (!token) {
    ports.store.set({ session_checking: false });
    return;
  }
  try {
    const user = await ports.invoke('auth_session', { apiBase: api_base, token });
    if (user) {
      ports.store.set({ user, signed_in: true });
    } else {
      await ports.credentials.remove().catch(() => {});
      ports.store.set({ token: '', signin_error: account_error.keyed('sessionExpired') });
    }
  } catch (error) {
    const text = error_text(error);
    ports.store.set({ signin_error: text ? account_error.service(text) : account_error.keyed('sessionExpired') });
  } finally {
    ports.store.set({ session_checking: false });
  }
}

export async function sign_in(ports, identifier, password, remember) {
  const trimmed = String(identifier ?? '').trim();
  if (trimmed === '' || !password) {
    ports.store.set({ signin_error: account_error.keyed('missingCredentials') });
    return;
  }
  const masked = mask_identifier(trimmed);
  ports.store.set({ signin_busy: true, signin_error: null });
  ports.log(`Varnel ID 登录请求：${masked}`);
  try {
    const session = await ports.invoke('auth_login', {
      apiBase: ports.origins.global,
      identifier: trimmed,
      password,
      locale: ports.locale(),
      timezone: ports.timezone(),
    });
    if (remember) ports.storage.write(STORAGE_KEYS.rememberedIdentifier, trimmed);
    else ports.storage.remove(STORAGE_KEYS.rememberedIdentifier);
    ports.log(`Varnel ID 登录成功：${masked}`);
    await ports.credentials.store(session.token).catch(() => {});
    ports.storage.write(STORAGE_KEYS.authApiBase, session.apiBase);
    ports.store.set({
      token: session.token,
      api_base: usable_api_base(session.apiBase, ports.origins),
      user: session.user,
      signed_in: true,
      signin_error: null,
    });
  } catch (error) {
    const text = error_text(error);
    ports.log(`Varnel ID 登录失败：${masked}，${text || account_text(ports.locale(), 'loginFailed')}`);
    ports.store.set({ signin_error: text ? account_error.service(text) : account_error.keyed('loginFailed') });
  } finally {
    ports.store.set({ signin_busy: false });
  }
}

/**
 * Back to the sign-in card at once; the service is told without waiting.
 * Refused while an upgrade writes or applies: the write cannot be stopped,
 * and its confirmation works on the device list and selection that a
 * sign-out empties. A run that is still checking or downloading is
 * cancelled, so that no write starts once nobody is signed in.
 */
export function sign_out(ports) {
  const state = ports.store.get();
  if (upgrade_writing(state)) return;
  if (upgrade_busy(state)) cancel_upgrade(ports);
  const { token, api_base } = state;
  ports.credentials.remove().catch(() => {});
  ports.store.set((s) => ({
    ...s,
    token: '',
    user: null,
    signed_in: false,
    session: s.session + 1,
    interfaces: [],
    selected_id: '',
    run_device: null,
    tree_cache: {},
    status_cache: {},
    info_cache: {},
    firmware_cache: {},
    settings_cache: {},
    settings_chosen_key: '',
    popover_open: false,
    advanced: false,
  }));
  if (token) ports.invoke('auth_logout', { apiBase: api_base, token }).catch(() => {});
}

export function open_account_page(ports, mode) {
  ports.invoke('open_account_page', { mode }).catch(() => {});
}
