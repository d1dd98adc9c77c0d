import { describe, expect, it } from 'vitest';
import { write_target_settings } from './settings.js';
import { names, scripted_ports } from '../../test_support/test_ports.js';

const rx = { id: 'rx', path: 'rx-path', source: 'RX USB', physicalId: 'R' };
const target = { key: 'rx|settings:1', device: rx, target: 1, kind: 'rx', label: 'RX' };

describe('settings writes', () => {
  it('a refused write re-reads the target before the busy flag clears', async () => {
    const busy_during_read = [];
    const ports = scripted_ports({
      set_device_settings: () => Promise.reject('device returned error 4'),
      get_device_settings: () => {
        busy_during_read.push(ports.store.get().settings_busy);
        return { supported: ['lowCut'], lowCut: false };
      },
    });
    ports.store.set({ settings_cache: { [target.key]: { supported: ['lowCut'], lowCut: false } } });
    await write_target_settings(ports, target, { lowCut: true });
    expect(busy_during_read).toEqual([true]);
    expect(ports.store.get().settings_busy).toBe(false);
    expect(ports.store.get().settings_cache[target.key].lowCut).toBe(false);
    expect(ports.lines).toEqual(['写入设备设置失败：RX device returned error 4', '设备设置已刷新：RX']);
  });

  it('a write while another runs is ignored', async () => {
    const ports = scripted_ports({ set_device_settings: () => ({}) });
    ports.store.set({ settings_busy: true });
    await write_target_settings(ports, target, { lowCut: true });
    expect(names(ports.calls, 'set_device_settings')).toEqual([]);
  });
});
