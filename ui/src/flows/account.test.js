import { describe, expect, it } from 'vitest';
import { check_stored_session, sign_in, sign_out } from './account.js';
import { create_store } from './store.js';
import { initial_page_state } from './page_state.js';
import { account_error_text } from '../logic/account.js';

// The card's error as each locale draws it, from what the flow stored.
const shown_error = (ports, locales = ['zh-CN', 'en-US', 'de-DE']) =>
  locales.map((locale) => account_error_text(locale, ports.store.get().signin_error));

const origins = { global: 'https://api-global.invalid', china: 'https://api-china.invalid' };

function account_ports(handlers = {}, { token = null, stored = {} } = {}) {
  const calls = [];
  const lines = [];
  const kept = { ...stored };
  let credential = token;
  const ports = {
    store: create_store({ ...initial_page_state(), signed_in: false }),
    calls,
    lines,
    kept,
    invoke: async (name, args) => {
      calls.push({ name, args });
      if (!handlers[name]) throw `Command ${name} not found`;
      return handlers[name](args);
    },
    log: (line) => lines.push(line),
    storage: {
      read: (k) => kept[k] ?? null,
      write: (k, v) => (kept[k] = v),
      remove: (k) => delete kept[k],
    },
    credentials: {
      read: async () => credential,
      store: async (t) => (credential = t),
      remove: async () => (credential = null),
      peek: () => credential,
    },
    origins,
    locale: () => 'zh-CN',
    timezone: () => 'Asia/Shanghai',
  };
  return ports;
}

describe('start sequence', () => {
  it('without a token checks nothing', async () => {
    const ports = account_ports();
    await check_stored_session(ports);
    expect(ports.calls).toEqual([]);
    expect(ports.store.get()).toMatchObject({ session_checking: false, signed_in: false, api_base: origins.global });
  });

  it('a known session signs in; an unknown one removes the token; a failure keeps it', async () => {
    const known = account_ports({ auth_session: () => ({ name: 'Alice' }) }, { token: 't1', stored: { 'dezizovav.authApiBase': origins.china } });
    await check_stored_session(known);
    expect(known.calls[0].args).toEqual({ apiBase: origins.china, token: 't1' });
    expect(known.store.get()).toMatchObject({ signed_in: true, user: { name: 'Alice' } });

    const gone = account_ports({ auth_session: () => null }, { token: 't1' });
    await check_stored_session(gone);
    expect(gone.credentials.peek()).toBe(null);
    expect(gone.store.get()).toMatchObject({ token: '', session_checking: false });
    expect(shown_error(gone)).toEqual([
      '登录状态已过期，请重新登录。', 'Your session expired. Please sign in again.',
      'Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an.',
    ]);

    const offline = account_ports({ auth_session: () => Promise.reject('无法连接 Varnel 账号服务，请检查网络后重试') }, { token: 't1' });
    await check_stored_session(offline);
    expect(offline.credentials.peek()).toBe('t1');
    // The service's own text is shown as it came, in every locale.
    expect(shown_error(offline)).toEqual(Array(3).fill('无法连接 Varnel 账号服务，请检查网络后重试'));
  });

  it('a stored API base that is not a configured origin is not used', async () => {
    const ports = account_ports({ auth_session: () => ({}) }, { token: 't', stored: { 'dezizovav.authApiBase': 'https://evil.invalid' } });
    await check_stored_session(ports);
    expect(ports.calls[0].args.apiBase).toBe(origins.global);
  });
});

describe('sign-in and sign-out', () => {
  it('empty fields ask for both and send nothing; the request follows a later change of locale', async () => {
    const ports = account_ports();
    await sign_in(ports, '  ', 'pw', true);
    await sign_in(ports, 'a@b.c', '', true);
    expect(ports.calls).toEqual([]);
    expect(shown_error(ports)).toEqual(['请输入账号和密码。', 'Enter your account and password.', 'Geben Sie Konto und Passwort ein.']);
  });

  it('signs in on the global origin, logs the masked identifier, forgets it when not remembered', async () => {
    const ports = account_ports(
      { auth_login: () => ({ user: { name: 'Alice' }, token: 'tok', apiBase: origins.china }) },
      { stored: { 'dezizovav.rememberedIdentifier': 'old@x.y' } },
    );
    await sign_in(ports, ' alice.w@example.com ', 'secret', false);
    expect(ports.calls[0].args).toEqual({
      apiBase: origins.global, identifier: 'alice.w@example.com', password: 'secret', locale: 'zh-CN', timezone: 'Asia/Shanghai',
    });
    expect(ports.lines).toEqual(['Varnel ID 登录请求：al***@example.com', 'Varnel ID 登录成功：al***@example.com']);
    expect(ports.kept['dezizovav.rememberedIdentifier']).toBe(undefined);
    expect(ports.kept['dezizovav.authApiBase']).toBe(origins.china);
    expect(ports.credentials.peek()).toBe('tok');
    expect(ports.store.get()).toMatchObject({ signed_in: true, api_base: origins.china, signin_busy: false });
    expect(JSON.stringify(ports.lines)).not.toContain('secret');
  });

  it('a refused sign-in shows the service text, or the generic one', async () => {
    const ports = account_ports({ auth_login: () => Promise.reject('') });
    await sign_in(ports, 'abcdefgh', 'x', true);
    expect(shown_error(ports, ['zh-CN', 'en-US'])).toEqual([
      '登录失败，请检查账号、密码或网络。', 'Sign-in failed. Check your account, password or network.',
    ]);
    expect(ports.lines[1]).toBe('Varnel ID 登录失败：abc***gh，登录失败，请检查账号、密码或网络。');
    const refused = account_ports({ auth_login: () => Promise.reject('该账号还没有注册，请先注册') });
    await sign_in(refused, 'abcdefgh', 'x', true);
    expect(shown_error(refused)).toEqual(Array(3).fill('该账号还没有注册，请先注册'));
    await sign_in(refused, '', '', true);
    expect(shown_error(refused, ['en-US'])).toEqual(['Enter your account and password.']);
  });

  it.each(['upgrading', 'applying'])('sign-out is refused while an upgrade is %s: the run keeps its session', (phase) => {
    const ports = account_ports({ auth_logout: () => null }, { token: 't' });
    ports.store.set({ token: 't', user: { name: 'A' }, signed_in: true, interfaces: [{ id: 'x' }], selected_id: 'x', upgrade_phase: phase });
    const before = ports.store.get();
    sign_out(ports);
    expect(ports.store.get()).toBe(before);
    expect(ports.credentials.peek()).toBe('t');
    expect(ports.calls).toEqual([]);
  });

  it('sign-out while a run downloads its firmware cancels the run, so that it writes nothing', () => {
    const ports = account_ports({ cancel_firmware_update: () => true, auth_logout: () => null }, { token: 't' });
    ports.store.set({
      token: 't', user: { name: 'A' }, signed_in: true, busy: true, upgrade_phase: 'downloading', upgrade_request_id: 'upgrade-1-abcdef',
    });
    sign_out(ports);
    expect(ports.store.get()).toMatchObject({ signed_in: false, upgrade_cancel: true });
    expect(ports.calls.map((c) => c.name)).toEqual(['cancel_firmware_update', 'auth_logout']);
    expect(ports.calls[0].args).toEqual({ requestId: 'upgrade-1-abcdef' });
  });

  it('sign-out with the network down returns at once and keeps the API base and identifier', () => {
    const ports = account_ports({ auth_logout: () => new Promise(() => {}) }, {
      token: 't', stored: { 'dezizovav.authApiBase': origins.china, 'dezizovav.rememberedIdentifier': 'a@b.c' },
    });
    ports.store.set({ token: 't', api_base: origins.china, user: { name: 'A' }, signed_in: true, interfaces: [{ id: 'x' }] });
    sign_out(ports);
    expect(ports.store.get()).toMatchObject({ signed_in: false, user: null, token: '', interfaces: [] });
    expect(ports.calls).toEqual([{ name: 'auth_logout', args: { apiBase: origins.china, token: 't' } }]);
    expect(ports.kept).toEqual({ 'dezizovav.authApiBase': origins.china, 'dezizovav.rememberedIdentifier': 'a@b.c' });
  });
});
