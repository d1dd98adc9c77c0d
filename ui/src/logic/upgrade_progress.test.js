import { describe, expect, it } from 'vitest';
import { apply_progress_event, aside_note, aside_title, clamp_percent, upgrade_request_id } from './upgrade_progress.js';

// The records of a page that has heard of no run yet.
const EMPTY_PROGRESS = Object.freeze({ overall: null, download: null, device: null });

describe('upgrade progress', () => {
  it.each([
    [100.6, 100],
    [-3, 0],
    [42.5, 43],
    ['x', 0],
  ])('percent %j is stored as %j', (value, stored) => expect(clamp_percent(value)).toBe(stored));

  it('routes events of the current request to their records and ignores others', () => {
    const download = apply_progress_event(EMPTY_PROGRESS, { requestId: 'r1', phase: 'downloading', percent: 12.4 }, 'r1');
    expect(download).toEqual({
      overall: { requestId: 'r1', phase: 'downloading', percent: 12 },
      download: { requestId: 'r1', phase: 'downloading', percent: 12 },
      device: null,
    });
    const device = apply_progress_event(download, { requestId: 'r1', phase: 'transferring', percent: 50 }, 'r1');
    expect(device.download).toBe(download.download);
    expect(device.device.percent).toBe(50);
    expect(apply_progress_event(device, { requestId: 'old', phase: 'transferring', percent: 90 }, 'r1')).toBe(device);
  });

  it('side panel texts and request ids', () => {
    expect(aside_title('upgrading', true, 'TX1, TX2')).toBe('通过 RX 升级 TX1, TX2');
    expect(aside_title('applying', true, '')).toBe('等待 TX');
    expect(aside_title('warning', true, 'TX1')).toBe('版本待确认');
    expect(aside_title('ready', false)).toBe('准备就绪');
    expect(aside_note('applying', true, false)).toBe('设备正在安装并重启，请勿断开串口或给设备断电。');
    expect(aside_note('applying', false, true)).toBe('RX 会短暂恢复链路，请保持 USB 连接。');
    expect(aside_note('success', true, true)).toBe('设备已恢复，可以继续使用。');
    expect(upgrade_request_id(1700000000000, () => 0.5)).toBe('upgrade-1700000000000-iiiiii');
  });
});
