import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_minutes_page, keep_unchanged } from './ai_minutes.js';

function minutes_ports(handlers = {}, { token = 'tok', stored = {} } = {}) {
  const calls = [];
  const lines = [];
  const kept = { ...stored };
  const listeners = {};
  const ports = {
    calls,
    lines,
    kept,
    listeners,
    invoke: async (name, args) => {
      calls.push({ name, args });
      if (!handlers[name]) throw `Command ${name} not found`;
      return handlers[name](args);
    },
    log: (line) => lines.push(line),
    storage: { read: (k) => kept[k] ?? null, write: (k, v) => (kept[k] = v), remove: (k) => delete kept[k] },
    listen: async (name, fn) => {
      listeners[name] = fn;
      return () => delete listeners[name];
    },
    open_dialog: async () => null,
    save_dialog: async () => null,
    confirm_dialog: async () => true,
    clipboard: async () => {},
    now: () => Date.now(),
    account: () => ({ api_base: 'https://api-global.invalid', token }),
  };
  return ports;
}

const recorded = { id: 's1', title: '周会', status: 'recorded', audioPath: '/m/s1/audio.wav', source: 'rxRealtime' };

describe('AI minutes page', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('refresh keeps the default input and the first session, and says what it found', async () => {
    const ports = minutes_ports({
      ai_minutes_list_audio_inputs: () => [{ id: 'a' }, { id: 'b', isDefault: true }],
      ai_minutes_list_sessions: () => [recorded, { ...recorded, id: 's0' }],
    });
    const page = create_minutes_page(ports);
    await page.refresh();
    expect(page.store.get()).toMatchObject({ selected_input_id: 'b', selected_session_id: 's1', status_text: '已就绪 · 检测到 2 个音频输入设备' });
    const none = create_minutes_page(minutes_ports({ ai_minutes_list_audio_inputs: () => [], ai_minutes_list_sessions: () => [] }));
    await none.refresh();
    expect(none.store.get().status_text).toBe('未发现音频输入设备，可先导入录音文件');
    const broken = minutes_ports({ ai_minutes_list_audio_inputs: () => Promise.reject('boom'), ai_minutes_list_sessions: () => [] });
    const failing = create_minutes_page(broken);
    await failing.refresh();
    expect(failing.store.get().status_text).toBe('boom');
    expect(broken.lines).toEqual(['AI 纪要刷新失败：boom']);
  });

  it('a refresh keeps every session that did not change as the object shown, so only changes draw', async () => {
    const a = { ...recorded, id: 'a', updatedAt: '1', transcript: [{ text: 'x' }] };
    const b = { ...recorded, id: 'b', updatedAt: '2', transcript: [] };
    let listed = [a, b];
    const ports = minutes_ports({
      ai_minutes_list_audio_inputs: () => [],
      ai_minutes_list_sessions: () => listed.map((s) => JSON.parse(JSON.stringify(s))),
    });
    const page = create_minutes_page(ports);
    await page.refresh();
    const shown = page.store.get().sessions;
    await page.refresh();
    expect(page.store.get().sessions).toBe(shown);
    // One session changed (a new updatedAt), one deleted, one new: the rest stays.
    const c = { ...recorded, id: 'c', updatedAt: '3', transcript: [] };
    listed = [c, { ...a, updatedAt: '4', status: 'completed' }, b];
    await page.refresh();
    const next = page.store.get().sessions;
    expect(next.map((s) => s.id)).toEqual(['c', 'a', 'b']);
    expect(next[2]).toBe(shown[1]);
    expect(next[1]).not.toBe(shown[0]);
    expect(next[1].status).toBe('completed');
    listed = [b];
    await page.refresh();
    expect(page.store.get().sessions).toEqual([b]);
    expect(page.store.get().sessions[0]).toBe(shown[1]);
    // The page's own change of a session (an upload's "uploading") is no match.
    expect(keep_unchanged([{ ...b, status: 'uploading' }], [b])[0].status).toBe('recorded');
    expect(keep_unchanged([], [a])).toEqual([a]);
  });

  it('a blank token gives the toast and no upload; consent is asked once', async () => {
    const blank = minutes_ports({}, { token: '  ' });
    const page = create_minutes_page(blank);
    page.store.set({ sessions: [recorded] });
    await page.request_upload();
    expect(page.store.get().toast).toEqual({ kind: 'err', text: '未配置 Varnel 访问令牌，请先在设置中完成登录' });
    expect(blank.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(3600);
    expect(page.store.get().toast).toBe(null);

    const job = { id: 'job-1', status: 'completed', provider: 'mock', segments: [], summary: null };
    const ports = minutes_ports({
      ai_minutes_upload_session: () => job,
      ai_minutes_list_audio_inputs: () => [],
      ai_minutes_list_sessions: () => [{ ...recorded, status: 'completed' }],
    });
    const consenting = create_minutes_page(ports);
    consenting.store.set({ sessions: [recorded] });
    await consenting.request_upload();
    expect(consenting.store.get().consent_open).toBe(true);
    expect(ports.calls).toEqual([]);
    await consenting.accept_consent();
    expect(ports.kept['dezizovav.aiMinutesCloudConsent']).toBe('v1');
    expect(ports.calls[0]).toEqual({
      name: 'ai_minutes_upload_session', args: { apiBase: 'https://api-global.invalid', token: 'tok', sessionId: 's1' },
    });
    expect(consenting.store.get().status_text).toBe('云端 mock 纪要已生成（尚未配置真实 ASR 密钥）');
    consenting.store.set({ sessions: [recorded] });
    ports.calls.length = 0;
    await consenting.request_upload(); // consent stored: at once
    expect(ports.calls[0].name).toBe('ai_minutes_upload_session');
  });

  it('events count for their own session; a finished capture refreshes', async () => {
    const ports = minutes_ports({ ai_minutes_list_audio_inputs: () => [], ai_minutes_list_sessions: () => [recorded] });
    const page = create_minutes_page(ports);
    const close = page.open();
    await vi.advanceTimersByTimeAsync(0);
    ports.calls.length = 0;
    ports.listeners['ai-minutes-capture']({ sessionId: 's1', running: true, peak: 0.4, elapsedMs: 1000 });
    expect(ports.calls).toEqual([]);
    ports.listeners['ai-minutes-capture']({ sessionId: 's1', running: false, error: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(ports.calls.map((c) => c.name)).toEqual(['ai_minutes_list_audio_inputs', 'ai_minutes_list_sessions']);
    expect(page.store.get().toast).toBe(null);
    // A recording that ended by itself: its cause stays in the status, after the refresh.
    const cause = '录音文件写入失败：No space left on device (os error 28)';
    ports.listeners['ai-minutes-capture']({ sessionId: 's1', running: false, error: cause });
    await vi.advanceTimersByTimeAsync(0);
    expect(page.store.get().status_text).toBe(cause);
    expect(page.store.get().toast).toEqual({ kind: 'err', text: cause });
    close();
    expect(ports.listeners).toEqual({});
  });

  it('start uses the default title and the selected input, stop reports duration and size', async () => {
    vi.setSystemTime(new Date(2026, 11, 16, 10, 5));
    const ports = minutes_ports({
      ai_minutes_start_capture: (args) => ({ id: 'r1', title: args.title, status: 'recording', channels: 4, sampleRate: 48000 }),
      ai_minutes_stop_capture: () => ({ id: 'r1', status: 'recorded', durationMs: 65000, sizeBytes: 1572864, audioPath: '/m/r1/audio.wav' }),
    });
    const page = create_minutes_page(ports);
    page.store.set({ selected_input_id: 'in-2' });
    await page.start_recording();
    expect(ports.calls[0].args).toEqual({ title: '12月16日 纪要 10:05', desiredChannels: 4, scene: 'auto', mode: 'chunked', deviceId: 'in-2' });
    expect(page.store.get().status_text).toBe('正在录制：4ch / 48000Hz');
    await page.stop_recording();
    expect(page.store.get().status_text).toBe('录音已保存（01:05 · 1.5 MB），可上传生成纪要');
    expect(ports.lines).toEqual(['AI 纪要开始录制：12月16日 纪要 10:05', 'AI 纪要录音已保存：/m/r1/audio.wav']);
  });
});
