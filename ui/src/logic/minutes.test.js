import { describe, expect, it } from 'vitest';
import {
  clock_text,
  default_minutes_title,
  export_file_name,
  full_text,
  level_percent,
  minutes_date_text,
  minutes_size_text,
  minutes_view,
  scene_label,
  source_label,
  status_chip_class,
  status_label,
} from './minutes.js';

describe('formatters', () => {
  it.each([
    [3725000, '1:02:05'],
    [65000, '01:05'],
    [999, '00:00'],
    [-5, '00:00'],
    [undefined, '00:00'],
  ])('clock %j is %s', (ms, text) => expect(clock_text(ms)).toBe(text));

  it.each([
    [500, '1 KB'],
    [1572864, '1.5 MB'],
    [0, ''],
    [null, ''],
    [2 * 1073741824, '2.00 GB'],
  ])('size %j is %j', (bytes, text) => expect(minutes_size_text(bytes)).toBe(text));

  it('dates, titles and names', () => {
    const d = new Date(2026, 2, 5, 9, 7);
    expect(minutes_date_text(String(d.getTime()))).toBe('3月5日 09:07');
    expect(minutes_date_text('abc')).toBe('');
    expect(default_minutes_title('auto', d)).toBe('3月5日 纪要 09:07');
    expect(default_minutes_title('sales', d)).toBe('3月5日 销售纪要 09:07');
    expect(export_file_name('周会: a/b*c?"<>|\u0007', 'md')).toBe('周会_ a_b_c______.md');
    expect(level_percent(0.5)).toBe(65);
    expect(level_percent(2)).toBe(100);
  });

  it('labels', () => {
    expect(scene_label('memo')).toBe('个人备忘');
    expect(scene_label('xyz')).toBe('xyz');
    expect([status_label('imported'), status_chip_class('failed'), status_label('odd'), status_chip_class('odd')]).toEqual([
      '待上传', 'err', 'odd', '',
    ]);
    expect([source_label('rxRealtime'), source_label(undefined), source_label('x')]).toEqual(['RX 实时', '未知来源', 'x']);
  });
});

describe('page view', () => {
  const sessions = [
    { id: 'a', status: 'recording', transcript: [] },
    { id: 'b', status: 'completed', transcript: [{ startMs: 0, endMs: 1, text: 't' }], summary: { title: 's' } },
  ];
  it('follows the selection and counts events of the current session only', () => {
    const base = { sessions, selected_session_id: '', last_job: null, capture_event: { sessionId: 'b' }, upload_event: null };
    const first = minutes_view(base);
    expect(first.current.id).toBe('a');
    expect(first.recording).toBe(true);
    expect(first.capture).toBe(null); // another session's capture event
    const second = minutes_view({ ...base, selected_session_id: 'b', upload_event: { sessionId: 'b', stage: 'processing' } });
    expect(second.has_content).toBe(true);
    expect(second.upload_active).toBe(true);
    expect(second.capture).toEqual({ sessionId: 'b' });
    const job = minutes_view({ ...base, selected_session_id: 'b', last_job: { segments: [], summary: null } });
    expect(job.transcript).toHaveLength(1); // a job without segments leaves the session's
  });
});

describe('full text', () => {
  it('holds the title, summary parts and transcript lines', () => {
    const summary = {
      summary: ['进度正常'],
      decisions: ['周五发布'],
      actionItems: [{ task: '写说明', owner: '王', due: '周四' }, { task: '复核' }],
      risks: [],
    };
    const transcript = [{ startMs: 0, endMs: 65000, speakerId: 'S1', speakerName: '', text: '大家好' }];
    expect(full_text({ title: '周会' }, summary, transcript)).toBe(
      ['周会', '', '【摘要】', '- 进度正常', '', '【结论】', '- 周五发布', '', '【待办】', '- 写说明（负责人：王\u3000截止：周四）',
        '- 复核', '', '【转写】', '[00:00 - 01:05] S1：大家好'].join('\n'),
    );
  });
});
