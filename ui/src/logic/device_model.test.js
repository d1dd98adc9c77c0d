import { describe, expect, it } from 'vitest';
import {
  compact_device_label,
  connection_summary,
  device_display_name,
  device_target_keys,
  device_version_text,
  devices_log_text,
  group_physical_devices,
  interface_rank,
  mask_has_target,
  merge_pair_with_tree,
  normalize_version_text,
  raw_version_text,
  select_device,
  short_device_label,
  target_label,
  tx_mask,
  version_code_name_differ,
} from './device_model.js';

function entry(fields) {
  return {
    id: fields.path,
    physicalId: '',
    vid: 0x10d6,
    pid: 0x1234,
    usagePage: 0xff00,
    source: 'RX USB',
    protocolOk: true,
    ...fields,
  };
}

describe('interface rank and grouping', () => {
  it.each([
    ['\\\\?\\hid#vid_10d6&pid_1234&mi_00&Col01#x', 0xff00, 101],
    ['\\\\?\\hid#vid_10d6&pid_1234&mi_00&Col03#x', 0x000c, 3],
    ['\\\\?\\hid#vid_10d6&pid_1234&mi_00&col03#x', 0x000c, 99], // only "Col" in this case counts
    ['\\\\?\\hid#vid_10d6&pid_1234&mi_00#x', 0x000c, 99],
    ['\\\\?\\hid#vid_10d6&pid_1234&mi_00#x', 0xff82, 199],
    ['\\\\?\\hid#vid_10d6&pid_1234&mi_00&Col0A#x', 0xff90, 110],
  ])('%s on page %i ranks %i', (path, usagePage, rank) => {
    expect(interface_rank({ path, usagePage })).toBe(rank);
  });

  it('prefers an answering interface, then the lower rank, ties keep the first', () => {
    const silent = entry({ path: 'a&Col03', usagePage: 0x000c, physicalId: 'P1', protocolOk: false });
    const answering = entry({ path: 'a&Col01', usagePage: 0xff00, physicalId: 'P1' });
    expect(group_physical_devices([silent, answering])).toEqual([answering]);

    const vendor = entry({ path: 'b&Col01', usagePage: 0xff00, physicalId: 'P2' });
    const standard = entry({ path: 'b&Col03', usagePage: 0x000c, physicalId: 'P2' });
    expect(group_physical_devices([vendor, standard])).toEqual([standard]);

    const first = entry({ path: 'c&Col01', physicalId: 'P3' });
    const same_rank = entry({ path: 'c2&Col01', physicalId: 'P3' });
    expect(group_physical_devices([first, same_rank])).toEqual([first]);
  });

  it('never groups interfaces without a physical id, even with one serial', () => {
    const a = entry({ path: 'a&Col01', serial: 'S1' });
    const b = entry({ path: 'b&Col01', serial: 'S1' });
    expect(group_physical_devices([a, b])).toHaveLength(2);
  });

  it('sorts by kind, then serial without numeric order', () => {
    const box = entry({ path: 'box', source: 'BOX USB', physicalId: 'B', serial: 'Z' });
    const tx_a2 = entry({ path: 'tx2', source: 'TX USB', physicalId: 'T2', serial: 'A2' });
    const tx_a10 = entry({ path: 'tx10', source: 'TX USB', physicalId: 'T10', serial: 'A10' });
    const rx = entry({ path: 'rx', physicalId: 'R', serial: 'B' });
    const odd = entry({ path: 'odd', source: 'USB', physicalId: 'U' });
    expect(group_physical_devices([odd, box, tx_a2, rx, tx_a10]).map((d) => d.path)).toEqual([
      'rx',
      'tx10',
      'tx2',
      'box',
      'odd',
    ]);
  });
});

describe('selection after a scan', () => {
  const rx = entry({ path: 'rx&Col01', physicalId: 'R' });
  const rx_other = entry({ path: 'rx&Col03', physicalId: 'R', usagePage: 0x000c });
  const tx = entry({ path: 'tx', physicalId: 'T', source: 'TX USB' });
  it.each([
    ['the same id', [tx, rx], 'rx&Col01', rx, rx],
    ['the same physical device under another interface', [tx, rx_other], 'rx&Col01', rx, rx_other],
    ['the first receiver when the device is gone', [tx, rx_other], 'gone', entry({ path: 'gone', physicalId: 'G' }), rx_other],
    ['the first device without a receiver', [tx], 'gone', null, tx],
    ['nothing on an empty list', [], 'rx&Col01', rx, null],
  ])('keeps %s', (_, devices, id, current, expected) => {
    expect(select_device(devices, id, current)).toBe(expected);
  });
});

describe('targets and keys', () => {
  it('masks and labels', () => {
    expect(tx_mask([2, 4, 1, 6])).toBe(0b0101);
    expect(mask_has_target(0b0101, 4)).toBe(true);
    expect(mask_has_target(0b0101, 3)).toBe(false);
    expect(mask_has_target(null, 2)).toBe(false);
    expect(target_label(6)).toBe('充电盒');
    expect(target_label(9)).toBe('TX8');
  });

  it('lists own targets and the online transmitters of a receiver', () => {
    const rx = entry({ path: 'rx', id: 'rx' });
    const tx = entry({ path: 'tx', id: 'tx', source: 'TX USB' });
    const odd = entry({ path: 'odd', id: 'odd', source: 'USB' });
    const trees = {
      rx: [
        { target: 2, present: true, online: true },
        { target: 3, present: true, online: false },
        { target: 6, present: true, online: true },
      ],
    };
    expect([...device_target_keys([rx, tx, odd], trees, false)]).toEqual(['rx|target:1', 'rx|target:2', 'tx|target:2']);
    expect(device_target_keys([rx], trees, true).size).toBe(5);
  });

  it('takes online and channel states of transmitters from the tree', () => {
    const pairs = [
      { target: 2, slot: 1, paired: true, online: false, audioReady: true, dataReady: true },
      { target: 3, slot: 2, paired: true, online: true, audioReady: true, dataReady: true },
    ];
    const tree = [
      { target: 1, present: true, online: true },
      { target: 2, present: true, online: true },
      { target: 3, present: true, online: false },
    ];
    const merged = merge_pair_with_tree(pairs, tree);
    expect(merged[0]).toMatchObject({ online: true, audioReady: true, dataReady: true });
    expect(merged[1]).toMatchObject({ online: false, audioReady: false, dataReady: false });
    expect(merge_pair_with_tree(pairs, tree.slice(1))).toBe(pairs);
  });
});

describe('labels', () => {
  const rx = entry({ path: 'rx', id: 'rx', serial: 'RX0000001234', physicalId: 'vid_10d6#7&2b3c4d5e&0' });
  it('names devices by product or kind', () => {
    expect(device_display_name({ ...rx, product: '  ' })).toBe('Varnel Corvo Prime RX');
    expect(device_display_name({ ...rx, product: 'RQ52 Wireless RX' })).toBe('RQ52 Wireless RX');
    expect(device_display_name(null)).toBe('未连接设备');
    expect(short_device_label(rx)).toBe('RX 1234 #5e&0');
    expect(short_device_label(entry({ path: 'x', source: 'USB' }))).toBe('USB');
    expect(compact_device_label({ ...rx, serial: undefined }, 'TX1')).toBe('RX #5e&0（TX1）');
  });

  it('summarises three USB transmitters while TX1 and TX3 are online', () => {
    const rx_device = entry({ path: 'rx', id: 'rx', serial: 'R001', physicalId: 'R' });
    const txs = ['T001', 'T002', 'T003'].map((serial) =>
      entry({ path: serial, id: serial, serial, physicalId: serial, source: 'TX USB' }),
    );
    const devices = [rx_device, ...txs];
    const tx_nodes = [
      { target: 2, present: true, online: true },
      { target: 3, present: true, online: false },
      { target: 4, present: true, online: true },
    ];
    const pairs = [2, 4, 5].map((target) => ({ target, slot: target - 1, paired: true, online: true }));
    // The tree has the RX: the pair table is merged with it, so TX4 is not online and gives no label.
    const with_rx = { rx: [{ target: 1, present: true, online: true }, ...tx_nodes] };
    expect(connection_summary(devices, { rx: pairs }, with_rx, rx_device)).toBe(
      '已连接 4 个设备：RX R001、TX T001（TX1）、TX T002（TX3）、TX T003',
    );
    // Without the RX in the tree the pair table stands: the third takes its second-choice label.
    expect(connection_summary(devices, { rx: pairs }, { rx: tx_nodes }, null)).toBe(
      '已连接 4 个设备：RX R001、TX T001（TX1）、TX T002（TX3）、TX T003（TX4）',
    );
    expect(connection_summary([], {}, {}, null)).toBe('请连接 Varnel 设备');
    expect(connection_summary([txs[0]], {}, {}, null)).toBe('Varnel Corvo Prime TX · TX 发射器');
  });

  it('writes the log text of the devices', () => {
    expect(devices_log_text([])).toBe('none');
    expect(devices_log_text([entry({ path: 'x', protocolOk: false })])).toBe(
      'RX source=RX USB serial=no-serial physical=none protocol=0',
    );
  });
});

describe('version texts', () => {
  it.each([
    [{ versionName: '1.5.3', versionCode: 0x010503 }, 'V1.5.3'],
    [{ versionName: 'V1.5.3', versionCode: 0x010503 }, 'V1.5.3'],
    [{ versionName: 'v1.5.3', versionCode: 0x010503 }, 'v1.5.3'],
    [{ versionName: '未知', versionDisplay: 'V2.0.1' }, 'V2.0.1'],
    [{ versionName: '0x010203' }, 'V1.2.3'],
    [{ versionName: '  0x0  ' }, '0x0'],
    [{ versionCode: 0xff000000, versionDisplay: ' ' }, null],
    [null, null],
  ])('%j shows %s', (info, text) => {
    expect(device_version_text(info)).toBe(text);
  });

  it('tells a differing name and code apart, and writes the raw text', () => {
    expect(version_code_name_differ({ versionName: '1.5.3', versionCode: 0x010503 })).toBe(true);
    expect(version_code_name_differ({ versionName: 'V1.5.3', versionCode: 0x010503 })).toBe(false);
    expect(normalize_version_text('')).toBe(null);
    expect(raw_version_text({ versionCode: 0x010203, versionName: '', versionDisplay: 'V1.2.3' })).toBe(
      'code=0x00010203，name=未上报，display=V1.2.3',
    );
    expect(raw_version_text(null)).toBe('code=未知，name=未知');
  });
});
