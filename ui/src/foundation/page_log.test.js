import { describe, expect, test, vi } from 'vitest';
import { PAGE_LOG_LIMIT, app_log_stamp, create_page_log, start_page_log, split_log_line } from './page_log.js';

const fixed = new Date(2026, 0, 5, 7, 8, 9);

function recording_invoke(answer = () => Promise.resolve('/logs/app.log')) {
  const calls = [];
  const invoke = vi.fn((cmd, args) => {
    calls.push([cmd, args]);
    return answer(cmd, args);
  });
  return { invoke, calls };
}

describe('ui_log', () => {
  test('keeps the newest 120 lines while every line reaches the application log', () => {
    const { invoke, calls } = recording_invoke();
    const log = create_page_log({ invoke, now: () => fixed });
    for (let i = 1; i <= PAGE_LOG_LIMIT + 1; i++) log.ui_log(`line ${i}`);

    const lines = log.lines();
    expect(lines).toHaveLength(120);
    expect(lines[0]).toMatch(/ {2}line 121$/);
    expect(lines[119]).toMatch(/ {2}line 2$/);
    expect(lines.some((line) => line.endsWith('  line 1'))).toBe(false);

    expect(calls).toHaveLength(121);
    expect(calls[0]).toEqual(['append_app_log', { line: '2026-01-05 07:08:09  line 1' }]);
    expect(calls[120]).toEqual(['append_app_log', { line: '2026-01-05 07:08:09  line 121' }]);
  });

  // The log view shows lines of every locale the session had, in one format.
  test('puts the time of day as HH:MM:SS before the text', () => {
    const { invoke } = recording_invoke();
    const times = [new Date(2026, 0, 5, 19, 8, 9), new Date(2026, 0, 5, 7, 0, 1)];
    const log = create_page_log({ invoke, now: () => times.shift() });
    log.ui_log('a');
    log.ui_log('b');
    expect(log.lines()).toEqual(['07:00:01  b', '19:08:09  a']);
    expect(split_log_line(log.lines()[0])).toEqual(['07:00:01', 'b']);
  });

  test('a failing application log changes nothing on the page', async () => {
    const rejecting = create_page_log({ invoke: () => Promise.reject('写入日志失败：disk full') });
    const throwing = create_page_log({
      invoke: () => {
        throw new Error('bridge gone');
      },
      locale: () => 'zh-CN',
    });
    expect(() => rejecting.ui_log('x')).not.toThrow();
    expect(() => throwing.ui_log('y')).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(rejecting.lines()).toHaveLength(1);
    expect(throwing.lines()).toHaveLength(1);
  });

  test('tells subscribers about each new line', () => {
    const log = create_page_log({ invoke: recording_invoke().invoke });
    const seen = [];
    const stop = log.subscribe((lines) => seen.push(lines.length));
    log.ui_log('one');
    stop();
    log.ui_log('two');
    expect(seen).toEqual([1]);
  });
});

test('app_log_stamp pads every field but the year to two digits', () => {
  expect(app_log_stamp(new Date(2026, 11, 31, 23, 59, 5))).toBe('2026-12-31 23:59:05');
  expect(app_log_stamp(fixed)).toBe('2026-01-05 07:08:09');
});

describe('start_page_log', () => {
  test('writes the start line straight to the application log once the folder is known', async () => {
    const { invoke, calls } = recording_invoke((cmd) =>
      Promise.resolve(cmd === 'get_log_dir' ? '/home/u/.local/share/DeziZovav/logs' : '/x.log'),
    );
    const dir = await start_page_log({ invoke, now: () => fixed });
    expect(dir).toBe('/home/u/.local/share/DeziZovav/logs');
    expect(calls).toEqual([
      ['get_log_dir', undefined],
      ['append_app_log', { line: '2026-01-05 07:08:09  DeziZovav 启动' }],
    ]);
  });

  test('skips the start line when the folder cannot be had', async () => {
    const { invoke, calls } = recording_invoke(() => Promise.reject('创建日志目录失败：denied'));
    await expect(start_page_log({ invoke, now: () => fixed })).resolves.toBeNull();
    expect(calls.map(([cmd]) => cmd)).toEqual(['get_log_dir']);
  });
});
