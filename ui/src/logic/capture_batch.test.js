import { describe, expect, it } from 'vitest';
import { default_manifest_text, parse_capture_batch } from './capture_batch.js';

describe('parse_capture_batch', () => {
  it.each([
    ['{"type":"capture"}', { error: '批量清单必须是数组' }],
    ['[]', { steps: [] }],
    ['[1]', { error: '第 1 步无效' }],
    ['[{"type":"tap","x":400.6,"y":-3}]', { steps: [{ type: 'tap', x: 320, y: 0, waitMs: 250 }] }],
    ['[{"type":"tap","x":10,"y":"5"}]', { error: '第 1 步 tap y 无效' }],
    ['[{"type":"tap","y":"5"}]', { error: '第 1 步 tap x 无效' }],
    ['[{"type":"capture"},{"type":"gesture","gesture":"home"}]', { error: '第 2 步 gesture 无效' }],
    ['[{"type":"gesture","gesture":"left","waitMs":99999}]', { steps: [{ type: 'gesture', gesture: 'left', waitMs: 5000 }] }],
    ['[{"type":"wait"}]', { steps: [{ type: 'wait', ms: 300 }] }],
    ['[{"type":"gesture","gesture":"up"}]', { steps: [{ type: 'gesture', gesture: 'up', waitMs: 250 }] }],
    ['[{"type":"capture","label":7}]', { steps: [{ type: 'capture' }] }],
    ['[{"type":"swipe"}]', { error: '第 1 步 type 无效' }],
  ])('%s', (text, result) => {
    expect(parse_capture_batch(text)).toEqual(result);
  });

  it('refuses text that is not JSON and reads the default manifest', () => {
    expect(parse_capture_batch('[').error).toBeTruthy();
    expect(parse_capture_batch(default_manifest_text()).steps).toHaveLength(3);
  });
});
