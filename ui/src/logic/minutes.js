// Pure rules of the AI minutes page: labels, formatters, derived values, the
// full text for the clipboard and the export file name.
import { SOURCE_LOCALE } from '../i18n/locales.js';
import { fill, say } from '../i18n/translate.js';
import { format_quantity } from '../foundation/format.js';

export const SCENES = Object.freeze([
  ['auto', '自动识别'],
  ['meeting', '会议'],
  ['interview', '采访'],
  ['course', '课程'],
  ['sales', '销售'],
  ['support', '客服'],
  ['podcast', '播客'],
  ['memo', '个人备忘'],
]);

export function scene_label(code) {
  return SCENES.find(([c]) => c === code)?.[1] ?? code;
}

const STATUS = {
  draft: ['草稿', ''],
  recording: ['录制中', 'rec'],
  recorded: ['待上传', ''],
  imported: ['待上传', ''],
  uploading: ['上传中', 'info'],
  processing: ['云端处理中', 'info'],
  completed: ['已完成', 'ok'],
  failed: ['失败', 'err'],
};

export function status_label(status) {
  return STATUS[status]?.[0] ?? status;
}

export function status_chip_class(status) {
  return STATUS[status]?.[1] ?? '';
}

const STAGES = { preparing: '正在压缩音频', uploading: '正在上传', processing: '云端识别与生成中', done: '已完成', failed: '失败' };

export function stage_label(stage) {
  return STAGES[stage];
}

export function source_label(source) {
  if (source === null || source === undefined || source === '') return '未知来源';
  if (source === 'rxRealtime') return 'RX 实时';
  if (source === 'fileImport') return '文件导入';
  return source;
}

// Minutes and seconds are below 60: their two-digit forms are made once (a
// long transcript's text carries two clocks per segment).
const TWO_DIGITS = Array.from({ length: 60 }, (_, n) => String(n).padStart(2, '0'));
const two = (n) => TWO_DIGITS[n] ?? String(n).padStart(2, '0');

export function clock_text(ms) {
  const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${two(Math.floor(s / 60))}:${two(sec)}`;
}

/** A recording's size: whole KB, MB with one decimal, GB with two; in the locale's form when one is given. */
export function minutes_size_text(bytes, locale) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '';
  if (n < 1048576) return format_quantity(Math.max(1, Math.round(n / 1024)), 0, 'KB', locale);
  if (n < 1073741824) return format_quantity(n / 1048576, 1, 'MB', locale);
  return format_quantity(n / 1073741824, 2, 'GB', locale);
}

/** A session's date and time of day, in the locale's order of day and month. */
export function minutes_date_text(ms_text, locale = SOURCE_LOCALE) {
  const ms = Number(ms_text);
  if (!Number.isFinite(ms) || ms <= 0) return '';
  const d = new Date(ms);
  return say(locale, '{month}月{day}日 {HH}:{MM}', {
    month: d.getMonth() + 1,
    day: d.getDate(),
    HH: two(d.getHours()),
    MM: two(d.getMinutes()),
  });
}

// The title of a session left untitled, per scene: "3月15日 会议纪要 10:21".
// Its templates are the program's own words, which the page shows in the
// locale wherever the title is shown (own_title); it is stored as made.
const DEFAULT_TITLES = {
  auto: '{month}月{day}日 纪要 {HH}:{MM}',
  meeting: '{month}月{day}日 会议纪要 {HH}:{MM}',
  interview: '{month}月{day}日 采访纪要 {HH}:{MM}',
  course: '{month}月{day}日 课程纪要 {HH}:{MM}',
  sales: '{month}月{day}日 销售纪要 {HH}:{MM}',
  support: '{month}月{day}日 客服纪要 {HH}:{MM}',
  podcast: '{month}月{day}日 播客纪要 {HH}:{MM}',
  memo: '{month}月{day}日 个人备忘纪要 {HH}:{MM}',
};

export function default_minutes_title(scene, now = new Date()) {
  const values = { month: now.getMonth() + 1, day: now.getDate(), HH: two(now.getHours()), MM: two(now.getMinutes()) };
  return fill(DEFAULT_TITLES[scene] ?? DEFAULT_TITLES.auto, values);
}

export function file_name(path) {
  return String(path ?? '').split(/[/\\]/).pop();
}

/** The export's default name: characters a file name cannot hold become "_". */
export function export_file_name(title, extension) {
  const safe = String(title ?? '').replace(/[/\\:*?"<>|\u0000-\u001f\u007f]/g, '_');
  return `${safe}.${extension}`;
}

const ACTIVE_STAGES = ['preparing', 'uploading', 'processing'];

/** What the page shows, from its state. */
export function minutes_view(state) {
  const current = state.sessions.find((s) => s.id === state.selected_session_id) ?? state.sessions[0] ?? null;
  const job = state.last_job;
  const transcript = job?.segments?.length ? job.segments : current?.transcript ?? [];
  const summary = job?.summary ?? current?.summary ?? null;
  const capture = current && state.capture_event?.sessionId === current.id ? state.capture_event : null;
  const upload = current && state.upload_event?.sessionId === current.id ? state.upload_event : null;
  return {
    current,
    transcript,
    summary,
    recording: current?.status === 'recording',
    uploading_status: current?.status === 'uploading',
    has_content: transcript.length > 0 || Boolean(summary),
    capture,
    upload,
    upload_active: Boolean(upload && ACTIVE_STAGES.includes(upload.stage)),
  };
}

/** The level bar's width in percent. */
export function level_percent(peak) {
  return Math.min(100, Math.round((Number(peak) || 0) * 130));
}

/** The text that "复制全文" puts on the clipboard. */
export function full_text(current, summary, transcript) {
  const lines = [];
  if (current) lines.push(current.title, '');
  if (summary) {
    lines.push('【摘要】', ...(summary.summary ?? []).map((item) => `- ${item}`));
    if (summary.decisions?.length) lines.push('', '【结论】', ...summary.decisions.map((d) => `- ${d}`));
    if (summary.actionItems?.length) {
      lines.push('', '【待办】');
      for (const item of summary.actionItems) {
        const parts = [item.owner ? `负责人：${item.owner}` : '', item.due ? `截止：${item.due}` : ''].filter(Boolean);
        lines.push(`- ${item.task}${parts.length ? `（${parts.join('\u3000')}）` : ''}`);
      }
    }
    if (summary.risks?.length) lines.push('', '【风险】', ...summary.risks.map((r) => `- ${r}`));
    lines.push('');
  }
  if (transcript?.length) {
    lines.push('【转写】');
    for (const seg of transcript) {
      lines.push(`[${clock_text(seg.startMs)} - ${clock_text(seg.endMs)}] ${seg.speakerName || seg.speakerId}：${seg.text}`);
    }
  }
  return lines.join('\n');
}
