// The AI minutes page's flows over its own slice of state, made afresh each
// time the page opens. Ports: { invoke, log, open_dialog, save_dialog,
// confirm_dialog, storage, clipboard, listen, set_timeout, clear_timeout,
// now, account: () => ({ api_base, token }) }.
import { clock_text, default_minutes_title, export_file_name, minutes_size_text, minutes_view } from '../logic/minutes.js';
import { STORAGE_KEYS } from '../foundation/storage_keys.js';
import { create_store, error_text } from './store.js';

export const TOAST_MS = 3600;
export const CONSENT_VERSION = 'v1';
export const AUDIO_FILTER = Object.freeze({ name: 'Audio', extensions: ['wav', 'mp3', 'm4a', 'aac', 'flac', 'ogg', 'webm'] });

export function initial_minutes_state() {
  return {
    inputs: [],
    sessions: [],
    selected_session_id: '',
    selected_input_id: '',
    title: '',
    scene: 'auto',
    busy: false,
    uploading: false,
    last_job: null,
    status_text: '等待创建 AI 纪要',
    capture_event: null,
    upload_event: null,
    toast: null,
    consent_open: false,
  };
}

const dash = (v) => (v === null || v === undefined ? '-' : v);

// Whether a listed session is the one shown already: every change of a
// session stores a new `updatedAt`, and the fields the page itself changes
// (an upload's "uploading") are compared as well.
function same_session(a, b) {
  return (
    a.id === b.id &&
    a.updatedAt === b.updatedAt &&
    a.status === b.status &&
    a.lastError === b.lastError &&
    a.title === b.title &&
    a.durationMs === b.durationMs &&
    a.sizeBytes === b.sizeBytes &&
    a.cloudJobId === b.cloudJobId &&
    (a.transcript?.length ?? 0) === (b.transcript?.length ?? 0)
  );
}

/**
 * The new listing with every session that did not change kept as the object
 * shown already, so that a refresh draws again only what changed.
 */
export function keep_unchanged(shown, listed) {
  if (shown.length === 0) return listed;
  const by_id = new Map(shown.map((s) => [s.id, s]));
  let kept = 0;
  const next = listed.map((s) => {
    const old = by_id.get(s.id);
    if (old && same_session(old, s)) {
      kept += 1;
      return old;
    }
    return s;
  });
  // Nothing changed at all: the same list, so nothing is drawn.
  return kept === shown.length && kept === next.length && next.every((s, i) => s === shown[i]) ? shown : next;
}

export function create_minutes_page(ports) {
  const store = create_store(initial_minutes_state());
  const set_timeout = ports.set_timeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clear_timeout = ports.clear_timeout ?? ((id) => clearTimeout(id));
  let toast_timer = null;

  const toast = (kind, text) => {
    if (toast_timer !== null) clear_timeout(toast_timer);
    store.set({ toast: { kind, text } });
    toast_timer = set_timeout(() => {
      toast_timer = null;
      store.set({ toast: null });
    }, TOAST_MS);
  };

  const place = (session) =>
    store.set((s) => ({ ...s, sessions: [session, ...s.sessions.filter((x) => x.id !== session.id)], selected_session_id: session.id }));

  async function refresh() {
    try {
      const [inputs, sessions] = await Promise.all([
        ports.invoke('ai_minutes_list_audio_inputs', {}),
        ports.invoke('ai_minutes_list_sessions', {}),
      ]);
      store.set((s) => {
        const input =
          s.selected_input_id || (inputs.find((i) => i.isDefault) ?? inputs[0])?.id || '';
        return {
          ...s,
          inputs,
          sessions: keep_unchanged(s.sessions, sessions),
          selected_input_id: input,
          selected_session_id: s.selected_session_id || sessions[0]?.id || '',
          status_text: inputs.length > 0 ? `已就绪 · 检测到 ${inputs.length} 个音频输入设备` : '未发现音频输入设备，可先导入录音文件',
        };
      });
    } catch (error) {
      const text = error_text(error);
      store.set({ status_text: text });
      ports.log(`AI 纪要刷新失败：${text}`);
    }
  }

  async function start_recording() {
    const s = store.get();
    if (s.busy || minutes_view(s).recording) return;
    store.set({ busy: true, last_job: null, capture_event: null });
    try {
      const title = s.title.trim() || default_minutes_title(s.scene, new Date(ports.now()));
      const args = { title, desiredChannels: 4, scene: s.scene, mode: 'chunked' };
      if (s.selected_input_id) args.deviceId = s.selected_input_id;
      const session = await ports.invoke('ai_minutes_start_capture', args);
      place(session);
      store.set({ status_text: `正在录制：${dash(session.channels)}ch / ${dash(session.sampleRate)}Hz` });
      ports.log(`AI 纪要开始录制：${title}`);
    } catch (error) {
      const text = error_text(error);
      store.set({ status_text: text });
      toast('err', `开始录制失败：${text}`);
      ports.log(`AI 纪要开始录制失败：${text}`);
    } finally {
      store.set({ busy: false });
    }
  }

  async function stop_recording() {
    const s = store.get();
    const view = minutes_view(s);
    if (s.busy || !view.recording) return;
    store.set({ busy: true });
    try {
      const session = await ports.invoke('ai_minutes_stop_capture', { sessionId: view.current.id });
      place(session);
      const parts = [clock_text(session.durationMs ?? 0), minutes_size_text(session.sizeBytes)].filter(Boolean);
      store.set({ status_text: `录音已保存（${parts.join(' · ')}），可上传生成纪要` });
      ports.log(`AI 纪要录音已保存：${session.audioPath ?? session.id}`);
    } catch (error) {
      const text = error_text(error);
      store.set({ status_text: text });
      toast('err', `停止录制失败：${text}`);
      ports.log(`AI 纪要停止录制失败：${text}`);
    } finally {
      store.set({ busy: false });
    }
  }

  async function import_audio() {
    if (store.get().busy) return;
    let path;
    try {
      path = await ports.open_dialog({ title: '导入录音', multiple: false, directory: false, filters: [AUDIO_FILTER] });
    } catch (error) {
      toast('err', `导入失败：${error_text(error)}`);
      return;
    }
    if (!path) return;
    const s = store.get();
    store.set({ busy: true, last_job: null });
    try {
      const args = { path, scene: s.scene, mode: 'chunked' };
      if (s.title.trim()) args.title = s.title.trim();
      const session = await ports.invoke('ai_minutes_import_audio', args);
      place(session);
      store.set({ status_text: '录音文件已导入，可上传生成纪要' });
      ports.log(`AI 纪要导入录音：${path}`);
    } catch (error) {
      const text = error_text(error);
      store.set({ status_text: text });
      toast('err', `导入失败：${text}`);
      ports.log(`AI 纪要导入失败：${text}`);
    } finally {
      store.set({ busy: false });
    }
  }

  async function upload(session) {
    const { api_base, token } = ports.account();
    store.set((s) => ({
      ...s,
      uploading: true,
      upload_event: null,
      status_text: '正在上传到 Varnel 云端',
      sessions: s.sessions.map((x) => (x.id === session.id ? { ...x, status: 'uploading' } : x)),
    }));
    try {
      const job = await ports.invoke('ai_minutes_upload_session', { apiBase: api_base, token, sessionId: session.id });
      store.set({ last_job: job });
      await refresh();
      store.set({ selected_session_id: session.id });
      const message = job.provider === 'mock' ? '云端 mock 纪要已生成（尚未配置真实 ASR 密钥）' : '云端 AI 纪要已生成';
      store.set({ status_text: message });
      toast('ok', message);
      ports.log(`AI 纪要云端处理完成：${job.id} ${job.status}`);
    } catch (error) {
      const text = error_text(error);
      store.set({ status_text: text });
      toast('err', `上传失败：${text}`);
      ports.log(`AI 纪要上传处理失败：${text}`);
      await refresh();
      store.set({ selected_session_id: session.id });
    } finally {
      store.set({ uploading: false });
    }
  }

  function can_upload(s) {
    const view = minutes_view(s);
    return Boolean(view.current?.audioPath && !s.busy && !s.uploading && !view.recording && !view.uploading_status);
  }

  async function request_upload() {
    const s = store.get();
    if (!can_upload(s)) return;
    if (!String(ports.account().token ?? '').trim()) {
      toast('err', '未配置 Varnel 访问令牌，请先在设置中完成登录');
      return;
    }
    if (!ports.storage.read(STORAGE_KEYS.aiMinutesCloudConsent)) {
      store.set({ consent_open: true });
      return;
    }
    await upload(minutes_view(s).current);
  }

  async function accept_consent() {
    ports.storage.write(STORAGE_KEYS.aiMinutesCloudConsent, CONSENT_VERSION);
    store.set({ consent_open: false });
    const current = minutes_view(store.get()).current;
    if (current) await upload(current);
  }

  async function delete_session(session) {
    if (store.get().busy) return;
    // The title reaches the dialog as typed: the message is translated as a
    // template around it.
    const template = session.cloudJobId
      ? '删除「{title}」？本地录音与纪要会一并删除，并尝试删除云端数据。'
      : '删除「{title}」？本地录音与纪要会一并删除。';
    const ok = await ports.confirm_dialog({ template, values: { title: session.title } }, { title: '删除纪要' });
    if (!ok) return;
    store.set({ busy: true });
    try {
      const { api_base, token } = ports.account();
      await ports.invoke('ai_minutes_delete_session', { sessionId: session.id, apiBase: api_base, token });
      if (store.get().selected_session_id === session.id || minutes_view(store.get()).current?.id === session.id) {
        store.set({ selected_session_id: '', last_job: null });
      }
      await refresh();
      toast('ok', '已删除');
      ports.log(`AI 纪要已删除：${session.title}`);
    } catch (error) {
      const text = error_text(error);
      toast('err', `删除失败：${text}`);
      ports.log(`AI 纪要删除失败：${text}`);
    } finally {
      store.set({ busy: false });
    }
  }

  async function reveal() {
    const current = minutes_view(store.get()).current;
    if (!current) return;
    try {
      await ports.invoke('ai_minutes_reveal_session', { sessionId: current.id });
    } catch (error) {
      toast('err', `打开文件夹失败：${error_text(error)}`);
    }
  }

  async function copy_full_text(text) {
    try {
      await ports.clipboard(text);
      toast('ok', '已复制全文');
    } catch {
      toast('err', '复制失败，请重试');
    }
  }

  async function export_session(format) {
    const current = minutes_view(store.get()).current;
    if (!current) return;
    const extension = format === 'markdown' ? 'md' : 'txt';
    let path;
    try {
      path = await ports.save_dialog({
        title: '导出纪要',
        defaultPath: export_file_name(current.title, extension),
        filters: [{ name: format === 'markdown' ? 'Markdown' : '文本文件', extensions: [extension] }],
      });
      if (!path) return;
      await ports.invoke('ai_minutes_export_session', { sessionId: current.id, format, targetPath: path });
      toast('ok', '已导出');
      ports.log(`AI 纪要已导出：${path}`);
    } catch (error) {
      toast('err', `导出失败：${error_text(error)}`);
    }
  }

  /** Opens the page: the two events and a first refresh. Returns the function that closes it. */
  function open() {
    const removers = [];
    let closed = false;
    // A listener that registers after the page closed is removed at once.
    const keep = (pending) =>
      Promise.resolve(pending).then((remove) => {
        if (closed && typeof remove === 'function') remove();
        else removers.push(remove);
      });
    keep(
      ports.listen('ai-minutes-capture', (event) => {
        store.set({ capture_event: event });
        if (event && event.running === false) {
          // A recording that ended by itself says why, over the refreshed status.
          refresh().then(() => {
            if (!event.error) return;
            store.set({ status_text: event.error });
            toast('err', event.error);
          });
        }
      }),
    );
    keep(
      ports.listen('ai-minutes-upload', (event) => {
        store.set({ upload_event: event });
        if (event && (event.stage === 'done' || event.stage === 'failed')) refresh();
      }),
    );
    refresh();
    return () => {
      closed = true;
      for (const remove of removers) if (typeof remove === 'function') remove();
      if (toast_timer !== null) clear_timeout(toast_timer);
    };
  }

  return {
    store,
    open,
    refresh,
    start_recording,
    stop_recording,
    import_audio,
    request_upload,
    accept_consent,
    close_consent: () => store.set({ consent_open: false }),
    delete_session,
    reveal,
    copy_full_text,
    export_session,
    can_upload,
    select_session: (id) => store.set({ selected_session_id: id, last_job: null }),
    set_field: (field, value) => store.set({ [field]: value }),
  };
}
