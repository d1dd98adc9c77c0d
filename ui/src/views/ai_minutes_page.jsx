// The AI minutes page: new recording, transcript, current session, summary
// and the local records. Its state is its own and starts afresh each time
// the page opens. Transcript, summary and error texts are text, never HTML.
import { memo } from 'preact/compat';
import { useEffect, useMemo, useState } from 'preact/hooks';
import {
  clock_text,
  default_minutes_title,
  file_name,
  full_text,
  level_percent,
  minutes_date_text,
  minutes_size_text,
  minutes_view,
  SCENES,
  scene_label,
  source_label,
  stage_label,
  status_chip_class,
  status_label,
} from '../logic/minutes.js';
import { create_minutes_page } from '../flows/ai_minutes.js';
import { Icon } from './icons.jsx';
import { Transcript } from './transcript.jsx';
import { use_locale } from '../i18n/locale_context.js';
import { own_title, say } from '../i18n/translate.js';

function use_page_store(store) {
  const [state, setState] = useState(store.get());
  useEffect(() => store.subscribe(setState), [store]);
  return state;
}

const dash = (v) => (v === null || v === undefined ? '-' : v);

// A line of short facts: each of the page's own words is a text of its
// own, and the values between them are drawn as data.
function Facts({ words = [], values = [] }) {
  const parts = [...words.map((text) => ({ text })), ...values.filter(Boolean).map((text) => ({ text, value: true }))];
  return parts.map((part, i) => [
    i > 0 ? ' · ' : '',
    part.value ? <span key={i} translate={false}>{part.text}</span> : <span key={i}>{part.text}</span>,
  ]);
}

function session_values(session, locale) {
  return [session.durationMs ? clock_text(session.durationMs) : '', minutes_size_text(session.sizeBytes, locale)];
}

// One row of the local records, keyed by the session's id: drawn again only
// when its session, its choice or its delete button's state changes.
const SessionRow = memo(function SessionRow({ session: s, active, delete_disabled, locale, page }) {
  return (
    <div class={active ? 'session-row active' : 'session-row'}>
      <button type="button" class="session-pick" onClick={() => page.select_session(s.id)}>
        <strong translate={false}>{own_title(s.title, locale)}</strong>
        <small>
          <Facts words={[status_label(s.status), source_label(s.source)]}
            values={[s.durationMs ? clock_text(s.durationMs) : '', minutes_date_text(s.createdAt, locale)]} />
        </small>
      </button>
      <button type="button" class="session-delete" title="删除该记录" aria-label="删除该记录"
        disabled={delete_disabled} onClick={() => page.delete_session(s)}>
        <Icon name="trash" size={16} />
      </button>
    </div>
  );
});

function ConsentDialog({ api_base, onCancel, onAccept }) {
  return (
    <div class="minutes-mask" onClick={onCancel}>
      <div class="minutes-dialog" role="dialog" onClick={(e) => e.stopPropagation()}>
        <h3><Icon name="shield" size={18} /> 上传前请确认</h3>
        <p>{`生成纪要需要将这段录音上传到 Varnel 云端（${api_base}）进行识别与总结。`}</p>
        <ul>
          <li>请确认已获得在场人员对录音及云端处理的同意。</li>
          <li>本地录音始终保留在这台电脑上，可随时在「本地记录」中删除。</li>
          <li>删除记录时会同步请求删除云端数据。</li>
        </ul>
        <div class="button-row">
          <button type="button" onClick={onCancel}>取消</button>
          <button type="button" class="primary" onClick={onAccept}>同意并上传</button>
        </div>
      </div>
    </div>
  );
}

// Memoized: the shell's state (device scans, polling) is none of this page's,
// so a change of it does not draw the page again; the page draws on its own
// store and on the locale.
export const AiMinutesPage = memo(function AiMinutesPage({ ports }) {
  const locale = use_locale();
  const page = useMemo(() => create_minutes_page(ports), []);
  const state = use_page_store(page.store);
  useEffect(() => page.open(), []);
  const view = minutes_view(state);
  const { current, transcript, summary, recording } = view;
  const upload_label = view.uploading_status ? ' 正在上传…' : current?.status === 'failed' ? ' 重试上传' : ' 上传生成纪要';
  return (
    <section class="panel wide minutes-page">
      <div class="panel-head">
        <div>
          <h3>AI 语音纪要</h3>
          <small class="minutes-status">{state.status_text}</small>
        </div>
        <div class="button-row">
          <button type="button" disabled={state.busy} onClick={page.refresh}>刷新</button>
          <button type="button" disabled={state.busy || recording} onClick={page.import_audio}>导入录音</button>
          {recording ? (
            <button type="button" class="primary" onClick={page.stop_recording}>停止录制</button>
          ) : (
            <button type="button" class="primary" disabled={state.busy || state.inputs.length === 0} onClick={page.start_recording}>
              RX 实时录制
            </button>
          )}
        </div>
      </div>
      <div class="minutes-grid">
        <div class="minutes-main">
          <section class="minutes-section">
            <div class="subsection-head">
              <h4>新建纪要</h4>
              <small>{recording ? '录制中' : '本地录音 · 上传后云端生成'}</small>
            </div>
            {recording && (
              <div class="level-banner">
                <i class="rec-dot" />
                <span>{clock_text(view.capture?.elapsedMs ?? 0)}</span>
                <span class="level-bar"><span style={{ width: `${level_percent(view.capture?.peak ?? 0)}%` }} /></span>
                <span translate={false}>{`${dash(current.channels)}ch · ${dash(current.sampleRate)}Hz`}</span>
              </div>
            )}
            <label class="minutes-field">
              <span>标题</span>
              {/* What is typed is the user's; the hint is drawn in the locale with its example title. */}
              <input type="text" maxLength={80} value={state.title} translate={false}
                placeholder={say(locale, '留空自动命名，如：{title}', { title: default_minutes_title(state.scene) })}
                onInput={(e) => page.set_field('title', e.currentTarget.value)} />
            </label>
            <label class="minutes-field">
              <span>场景</span>
              <select value={state.scene} onChange={(e) => page.set_field('scene', e.currentTarget.value)}>
                {SCENES.map(([code, label]) => (
                  <option key={code} value={code}>{label}</option>
                ))}
              </select>
            </label>
            <label class="minutes-field">
              <span>音频输入</span>
              <select value={state.selected_input_id} disabled={recording}
                onChange={(e) => page.set_field('selected_input_id', e.currentTarget.value)}>
                {state.inputs.length === 0 ? (
                  <option value="">未发现输入设备</option>
                ) : (
                  state.inputs.map((input) => (
                    <option key={input.id} value={input.id} translate={false}>
                      {`${input.name} · ${input.maxInputChannels ?? input.defaultChannels ?? '-'}ch`}
                    </option>
                  ))
                )}
              </select>
            </label>
          </section>
          <section class="minutes-section">
            <div class="subsection-head">
              <h4>转文字对话</h4>
              <small>{transcript.length > 0 ? `${transcript.length} 段` : '上传后云端识别'}</small>
            </div>
            {transcript.length === 0 ? (
              <p class="muted">上传处理后会显示带时间戳和说话人的转写结果。</p>
            ) : (
              <Transcript key={current.id} transcript={transcript} />
            )}
          </section>
        </div>
        <div class="minutes-side">
          <section class="minutes-section">
            <div class="subsection-head">
              <h4>当前会话</h4>
              {current ? (
                <span class={`chip ${status_chip_class(current.status)}`.trim()}>{status_label(current.status)}</span>
              ) : (
                <span class="chip">无</span>
              )}
            </div>
            {current ? (
              <div class="current-session">
                <strong translate={false}>{own_title(current.title, locale)}</strong>
                <small><Facts words={[source_label(current.source), scene_label(current.scene)]} values={session_values(current, locale)} /></small>
                <small translate={false}>{minutes_date_text(current.createdAt, locale)}</small>
                <div class="button-row">
                  {current.audioPath ? <span translate={false}>{file_name(current.audioPath)}</span> : <span>暂无音频文件</span>}
                  <button type="button" onClick={page.reveal}>打开文件夹</button>
                </div>
                {current.lastError && current.status !== 'completed' && (
                  <div class={current.status === 'failed' ? 'minutes-banner err' : 'minutes-banner warn'}>{current.lastError}</div>
                )}
                {view.upload_active && (
                  <div class="upload-progress">
                    <span class="level-bar"><span style={{ width: `${view.upload.percent ?? 0}%` }} /></span>
                    <small>
                      {view.upload.message || stage_label(view.upload.stage) || view.upload.stage}
                      {view.upload.totalBytes > 0
                        ? ` · ${minutes_size_text(view.upload.uploadedBytes, locale)} / ${minutes_size_text(view.upload.totalBytes, locale)}`
                        : ''}
                    </small>
                  </div>
                )}
                <button type="button" class="primary" disabled={!page.can_upload(state)} onClick={page.request_upload}>
                  {upload_label}
                </button>
                <small class="muted">上传后音频将发送至 Varnel 云端生成转写与纪要</small>
                {view.has_content && (
                  <div class="button-row">
                    <button type="button" onClick={() => page.copy_full_text(full_text(current, summary, transcript))}>复制全文</button>
                    <button type="button" onClick={() => page.export_session('markdown')}>Markdown</button>
                    <button type="button" onClick={() => page.export_session('txt')}>TXT</button>
                  </div>
                )}
              </div>
            ) : (
              <p class="muted">先录制或导入一个音频。</p>
            )}
          </section>
          <section class="minutes-section">
            <div class="subsection-head">
              <h4>AI 总结</h4>
              <small>{summary?.detectedScene ? scene_label(summary.detectedScene) : '上传后云端生成'}</small>
            </div>
            {summary ? (
              <div class="minutes-summary">
                <strong translate={false}>{summary.title}</strong>
                {(summary.summary ?? []).map((p, i) => (
                  <p key={i} translate={false}>{p}</p>
                ))}
                {summary.decisions?.length > 0 && (
                  <>
                    <h5>结论</h5>
                    <ul translate={false}>{summary.decisions.map((d, i) => <li key={i}>{d}</li>)}</ul>
                  </>
                )}
                {summary.actionItems?.length > 0 && (
                  <>
                    <h5>待办</h5>
                    <ul translate={false}>
                      {summary.actionItems.map((a, i) => (
                        <li key={i}>{`${a.task}${a.owner ? ` · ${a.owner}` : ''}${a.due ? ` · ${a.due}` : ''}`}</li>
                      ))}
                    </ul>
                  </>
                )}
                {summary.risks?.length > 0 && (
                  <>
                    <h5>风险</h5>
                    <ul translate={false}>{summary.risks.map((r, i) => <li key={i}>{r}</li>)}</ul>
                  </>
                )}
              </div>
            ) : (
              <p class="muted">云端会按场景输出摘要、结论、待办和风险。</p>
            )}
          </section>
          <section class="minutes-section">
            <div class="subsection-head">
              <h4>本地记录</h4>
              <small>{`${state.sessions.length} 条`}</small>
            </div>
            {state.sessions.length === 0 ? (
              <p class="muted">暂无记录。</p>
            ) : (
              state.sessions.map((s) => (
                <SessionRow key={s.id} session={s} active={current?.id === s.id} locale={locale} page={page}
                  delete_disabled={state.busy || (current?.id === s.id && state.uploading)} />
              ))
            )}
          </section>
        </div>
      </div>
      {state.consent_open && (
        <ConsentDialog api_base={ports.account().api_base} onCancel={page.close_consent} onAccept={page.accept_consent} />
      )}
      {state.toast && <div class={`minutes-toast ${state.toast.kind}`}>{state.toast.text}</div>}
    </section>
  );
});
