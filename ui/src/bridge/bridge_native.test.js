import { afterEach, describe, expect, test, vi } from 'vitest';
import { create_bridge } from './bridge.js';
import { fallback_transport as test_host_fallback } from '../../test_support/fallback_test_host.js';
import { NO_HOST_TEXT } from './fallback_none.js';
import { PAGE_TIMEOUTS } from '../foundation/timeouts.js';

// A stand-in for the native host: records what the page posts and answers
// through the bridge's reply entry point, as the host's evaluated script does.
function native_host() {
  const posted = [];
  const win = {
    webkit: { messageHandlers: { dz: { postMessage: (text) => posted.push(JSON.parse(text)) } } },
    location: { search: '' },
  };
  const bridge = create_bridge(win);
  return { bridge, posted, last: () => posted[posted.length - 1] };
}

// The host's answer: one object, as its script passes it.
const reply = (bridge, id, ok, value, load) => bridge.reply({ id, ok, value, load });

afterEach(() => {
  vi.useRealTimers();
});

describe('native transport', () => {
  test('posts an invoke and settles with the reply of its id', async () => {
    const { bridge, posted } = native_host();
    expect(bridge.transport).toBe('native');
    const first = bridge.invoke('get_status', { path: 'p1', target: 0 });
    const second = bridge.invoke('get_log_dir');
    expect(posted).toEqual([
      { kind: 'invoke', id: posted[0].id, load: posted[0].load, cmd: 'get_status', args: { path: 'p1', target: 0 } },
      { kind: 'invoke', id: posted[1].id, load: posted[0].load, cmd: 'get_log_dir', args: {} },
    ]);
    expect(posted[0].id).not.toBe(posted[1].id);

    reply(bridge, posted[1].id, true, '/logs', posted[1].load);
    reply(bridge, posted[0].id, false, '设备忙', posted[0].load);
    await expect(second).resolves.toBe('/logs');
    await expect(first).rejects.toBe('设备忙');
    // A late or unknown reply is dropped.
    expect(() => reply(bridge, posted[0].id, true, 1, posted[0].load)).not.toThrow();
  });

  test('each load has its own identity, and an answer of another load settles nothing', async () => {
    const before = native_host();
    const after = native_host();
    const old_call = before.bridge.invoke('get_device_tree', { path: 'p' });
    const call = after.bridge.invoke('get_status', { path: 'p' });
    const [stale, fresh] = [before.last(), after.last()];
    // Ids start again after a reload; the load identity tells the calls apart.
    expect(fresh.id).toBe(stale.id);
    expect(fresh.load).toMatch(/^[0-9a-f]{32}$/);
    expect(fresh.load).not.toBe(stale.load);
    let settled = false;
    call.then(() => (settled = true), () => (settled = true));
    for (const load of [stale.load, undefined, '']) reply(after.bridge, fresh.id, true, 'stale', load);
    await Promise.resolve();
    expect(settled).toBe(false);
    reply(after.bridge, fresh.id, true, 'fresh', fresh.load);
    await expect(call).resolves.toBe('fresh');
    reply(before.bridge, stale.id, false, 'late', stale.load);
    await expect(old_call).rejects.toBe('late');
  });

  test('the sign-in token goes to the host credential store by its one name', async () => {
    const { bridge, last } = native_host();
    const stored = bridge.store_auth_token('tok-1');
    expect(last()).toEqual({ kind: 'credential', id: last().id, load: last().load, op: 'set', name: 'dezizovav.authToken', value: 'tok-1' });
    reply(bridge, last().id, true, null, last().load);
    await stored;
    const read = bridge.read_auth_token();
    expect(last()).toMatchObject({ kind: 'credential', op: 'get', name: 'dezizovav.authToken' });
    reply(bridge, last().id, true, '', last().load);
    await expect(read).resolves.toBeNull();
    const removed = bridge.remove_auth_token();
    expect(last()).toMatchObject({ kind: 'credential', op: 'remove', name: 'dezizovav.authToken' });
    reply(bridge, last().id, false, 'credential store unavailable', last().load);
    await expect(removed).rejects.toBe('credential store unavailable');
  });

  test('dialogs carry their options and normalise the answers', async () => {
    const { bridge, last } = native_host();

    const open = bridge.open_dialog({ title: '选择 RQ52 固件文件', filters: [{ name: 'RQ52 固件包', extensions: ['rq52fw'] }] });
    expect(last()).toMatchObject({
      kind: 'dialog',
      op: 'open',
      options: { title: '选择 RQ52 固件文件', multiple: false, directory: false, filters: [{ name: 'RQ52 固件包', extensions: ['rq52fw'] }] },
    });
    expect('defaultPath' in last().options).toBe(false);
    reply(bridge, last().id, true, null, last().load);
    await expect(open).resolves.toBeNull();

    const save = bridge.save_dialog({
      defaultPath: '纪要.md', filters: [{ name: 'Markdown', extensions: ['md'] }], okLabel: 'Speichern', cancelLabel: 'Abbrechen', locale: 'de-DE',
    });
    expect(last()).toMatchObject({ op: 'save', options: { defaultPath: '纪要.md', okLabel: 'Speichern', cancelLabel: 'Abbrechen', locale: 'de-DE' } });
    reply(bridge, last().id, true, '/home/u/纪要.md', last().load);
    await expect(save).resolves.toBe('/home/u/纪要.md');

    const confirmed = bridge.confirm_dialog('删除这条记录？', { title: '确认' });
    expect(last()).toMatchObject({ op: 'message', options: { title: '确认', message: '删除这条记录？', kind: 'warning' } });
    reply(bridge, last().id, true, 'Cancel', last().load);
    await expect(confirmed).resolves.toBe(false);
  });

  test('events reach their listeners until they stop listening', async () => {
    const { bridge } = native_host();
    const seen = [];
    const stop = await bridge.listen('firmware-upgrade-progress', (payload) => seen.push(payload.percent));
    bridge.event('firmware-upgrade-progress', { requestId: 'upgrade-1', percent: 10 });
    bridge.event('app-installer-progress', { percent: 99 });
    stop();
    bridge.event('firmware-upgrade-progress', { requestId: 'upgrade-1', percent: 20 });
    expect(seen).toEqual([10]);
  });

  test('the host learns what the page runs, what the back end runs and the context menu labels', async () => {
    const { bridge, last } = native_host();
    // Asked before the page said what it runs, or when the page's answer fails: nothing.
    expect(bridge.running_work()).toBe('[]');
    bridge.set_running_work(() => ['upgrade']);
    expect(bridge.running_work()).toBe('["upgrade"]');
    bridge.set_running_work(() => {
      throw new Error('state lost');
    });
    expect(bridge.running_work()).toBe('[]');

    const work = bridge.running_back_end_work();
    expect(last()).toEqual({ kind: 'work', id: last().id, load: last().load });
    reply(bridge, last().id, true, ['import', 7, 'write'], last().load);
    await expect(work).resolves.toEqual(['import', 'write']);

    // A close held before the page listened, read and then dismissed.
    const held = bridge.held_close_work();
    expect(last()).toEqual({ kind: 'held', id: last().id, load: last().load, op: 'read' });
    reply(bridge, last().id, true, ['write', null], last().load);
    await expect(held).resolves.toEqual(['write']);
    const dismissed = bridge.dismiss_held_close();
    expect(last()).toEqual({ kind: 'held', id: last().id, load: last().load, op: 'dismiss' });
    reply(bridge, last().id, true, null, last().load);
    await expect(dismissed).resolves.toBe(null);

    const labels = { cut: 'Ausschneiden', copy: 'Kopieren' };
    const sent = bridge.set_menu_labels(labels);
    expect(last()).toEqual({ kind: 'menu', id: last().id, load: last().load, labels });
    reply(bridge, last().id, true, null, last().load);
    await expect(sent).resolves.toBe(null);
  });

  test('local files become dzasset URLs', () => {
    const { bridge } = native_host();
    expect(bridge.convert_file_src('/home/u/.local/share/DeziZovav/captures/a b#1.png')).toBe(
      'dzasset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2FDeziZovav%2Fcaptures%2Fa%20b%231.png',
    );
  });
});

describe('invoke_with_timeout', () => {
  test('a get_device_tree answered after 3000 ms is reported as its time-out and the answer dropped', async () => {
    vi.useFakeTimers();
    const { bridge, last } = native_host();
    const call = bridge.invoke_with_timeout('get_device_tree', { path: 'p' }, PAGE_TIMEOUTS.get_device_tree);
    const outcome = call.then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
    await vi.advanceTimersByTimeAsync(3000);
    reply(bridge, last().id, true, { nodes: [] }, last().load);
    const { error } = await outcome;
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe('get_device_tree 超时');
    expect(String(error)).toBe('Error: get_device_tree 超时');
  });

  test('uses 2500 ms when no limit is given', async () => {
    vi.useFakeTimers();
    const { bridge } = native_host();
    let settled = null;
    bridge.invoke_with_timeout('open_log_dir').catch((error) => (settled = String(error)));
    await vi.advanceTimersByTimeAsync(2499);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe('Error: open_log_dir 超时');
  });

  test('an answer in time clears the timer; a command error passes through as its text', async () => {
    vi.useFakeTimers();
    const { bridge, posted } = native_host();
    const ok = bridge.invoke_with_timeout('get_status', {}, 2600);
    const failed = bridge.invoke_with_timeout('get_pair_info', {}, 3200);
    reply(bridge, posted[0].id, true, { battery: 80 }, posted[0].load);
    reply(bridge, posted[1].id, false, 'timeout', posted[1].load);
    await expect(ok).resolves.toEqual({ battery: 80 });
    await expect(failed).rejects.toBe('timeout');
    expect(vi.getTimerCount()).toBe(0);
  });
});

test("without the native handler the test host's bundle talks to the test host with the URL token", () => {
  const win = { location: { search: '?x=1&dzToken=t%2B1' }, fetch: () => Promise.reject(new Error('offline')) };
  const bridge = create_bridge(win, test_host_fallback);
  expect(bridge.transport).toBe('http');
  expect(bridge.convert_file_src('/a')).toBe('/__dz/asset?dzToken=t%2B1&path=%2Fa');
});

test('without the native handler the shipped bundle refuses every call with one text', async () => {
  const fetch = vi.fn();
  const bridge = create_bridge({ location: { search: '?dzToken=t' }, fetch });
  expect(bridge.transport).toBe('none');
  await expect(bridge.invoke('get_log_dir')).rejects.toBe(NO_HOST_TEXT);
  await expect(bridge.read_auth_token()).rejects.toBe(NO_HOST_TEXT);
  // Without a host to tell: no back-end work, and the menu labels go nowhere.
  await expect(bridge.running_back_end_work()).resolves.toEqual([]);
  await expect(bridge.held_close_work()).resolves.toEqual([]);
  await expect(bridge.dismiss_held_close()).resolves.toBeUndefined();
  await expect(bridge.set_menu_labels({ cut: 'Cut' })).resolves.toBeUndefined();
  expect(fetch).not.toHaveBeenCalled();
});
