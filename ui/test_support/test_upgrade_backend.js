// Test support: a scripted receiver, transmitters and charge case for the
// upgrade flows, with firmware writes that take the written targets away for
// a while and bring them back with the image's version. Runs on the fake
// clock (Date.now and setTimeout of vitest's fake timers).

export const RX = Object.freeze({
  id: 'rx', path: 'rx-path', source: 'RX USB', vid: 0x1234, pid: 0x0001, serial: 'RX0001',
  physicalId: 'RXP', protocolOk: true, usagePage: 0xff00,
});
export const BOX = Object.freeze({
  id: 'box', path: 'box-path', source: 'BOX USB', vid: 0x1234, pid: 0x0006, serial: 'BOX001',
  physicalId: 'BOXP', protocolOk: true, usagePage: 0xff00,
});
export const USB_TX = Object.freeze({
  id: 'tx', path: 'tx-path', source: 'TX USB', vid: 0x1234, pid: 0x0002, serial: 'TX0001',
  physicalId: 'TXP', protocolOk: true, usagePage: 0xff00,
});

export const FILE_SUMMARY = Object.freeze({
  target: 0, inputKind: 'fw', payload: 'ota_upd.bin', sizeBytes: 2048, sha256: 'aa', sidecars: [],
  upgradePath: null, versionName: '1.2.0', versionCode: null, versionSource: 'fw_ver.txt',
  firmwareVersionDisplay: '1.2.0', payloadEmbedded: true,
});

const bit = (t) => 1 << (t - 2);

/**
 * options:
 *  hub: the device on USB (RX or BOX; absent while it restarts);
 *  usb: more devices on USB;
 *  versions: target -> version text before any write (default "1.0.0");
 *  tx: TX targets paired and online;
 *  summary: what inspect_firmware answers (merged over FILE_SUMMARY);
 *  applied: target -> the version a written target comes back with (default the image's);
 *  source: target -> "rq52" or "legacy" (default "rq52");
 *  reboot_ms: how long a written target stays away (default 20000);
 *  rx_restart_ms: how long the receiver is gone after a relay write (default 0);
 *  refuse_parallel: the parallel write fails;
 *  fail_map: TX targets the receiver marks failed in a parallel write (they keep their version);
 *  never_online: TX targets that do not come back on their own;
 *  state_phase: phase of get_upgrade_state (default 3);
 *  download: "ok", "hang" (until cancelled) or an error text;
 *  offer: what check_firmware_update answers;
 *  tree_ms: how long a device tree read takes (default at once).
 */
export function upgrade_backend(options = {}) {
  const hub = options.hub ?? RX;
  const versions = { 1: '1.0.0', 2: '1.0.0', 3: '1.0.0', 4: '1.0.0', 5: '1.0.0', 6: '1.0.0', ...(options.versions ?? {}) };
  const tx = new Set(options.tx ?? []);
  const summary = { ...FILE_SUMMARY, ...(options.summary ?? {}) };
  const reboot_ms = options.reboot_ms ?? 20000;
  const away_until = {};
  let hub_away_until = 0;
  const fail_map = new Set();
  const never_online = new Set(options.never_online ?? []);
  let pending_download = null;
  const writes = [];

  const now = () => Date.now();
  const hub_present = () => now() >= hub_away_until;
  const tx_online = (t) => tx.has(t) && now() >= (away_until[t] ?? 0) && !never_online.has(t);
  const write_target = (t) => {
    away_until[t] = now() + reboot_ms;
    versions[t] = options.applied?.[t] ?? summary.versionName ?? versions[t];
  };
  const known_path = (path) => path === hub.path || (options.usb ?? []).some((d) => d.path === path);

  const handlers = {
    scan_devices: () => [...(hub_present() ? [hub] : []), ...(options.usb ?? [])],
    get_device_info: ({ path, target }) => {
      if (!known_path(path) || (path === hub.path && !hub_present())) throw 'timeout';
      if (target >= 2 && target <= 5 && !tx_online(target)) throw 'device returned error 3';
      if (target === 1 && now() < (away_until[1] ?? 0)) throw 'timeout';
      return { versionName: versions[target], versionCode: null, source: options.source?.[target] ?? 'rq52', capabilities: 0 };
    },
    get_device_tree: async ({ path }) => {
      if (options.tree_ms) await new Promise((resolve) => setTimeout(resolve, options.tree_ms));
      if (path !== hub.path || !hub_present()) throw 'timeout';
      return [
        { target: hub === BOX ? 6 : 1, present: true, online: true },
        ...[2, 3, 4, 5].map((t) => ({ target: t, present: tx.has(t), online: tx_online(t) })),
      ];
    },
    get_upgrade_state: ({ path, target }) => {
      if (path !== hub.path || !hub_present()) throw 'timeout';
      let online = 0;
      for (const t of [2, 3, 4, 5]) if (tx_online(t)) online |= bit(t);
      let failed = 0;
      for (const t of fail_map) failed |= bit(t);
      return {
        target, phase: options.state_phase ?? 3, progress: 50, message: 'applying', txOnlineMap: online,
        targetMap: 0, successMap: 0, failMap: failed, elapsedMs: 0, timeoutMs: 300000, errorCode: 0, source: 'rq52',
      };
    },
    prepare_upgrade: (args) => {
      writes.push(args);
      if (!known_path(args.path) || (args.path === hub.path && !hub_present())) throw '设备未连接';
      if (args.parallel && options.refuse_parallel) throw 'parallel start refused';
      const targets = args.parallel ? [2, 3, 4, 5].filter((t) => args.targetMap & bit(t)) : [args.target];
      for (const t of targets) {
        if (args.parallel && (options.fail_map ?? []).includes(t)) fail_map.add(t);
        else {
          write_target(t);
          if (!args.parallel) never_online.delete(t);
          fail_map.delete(t);
        }
      }
      if (targets.some((t) => t >= 2 && t <= 5) && hub === RX) hub_away_until = now() + (options.rx_restart_ms ?? 0);
      if (targets.includes(1) || targets.includes(6)) hub_away_until = now() + reboot_ms;
      return { ...summary };
    },
    inspect_firmware: () => ({ ...summary }),
    check_firmware_update: ({ target }) =>
      options.offer ?? {
        target, currentVersion: versions[1], latestVersion: '1.2.0', updateAvailable: true, releaseNotes: 'notes',
        package: { target, version: '1.2.0', url: 'https://example.invalid/fw.rq52fw', sha256: 'ab', size: 2048 },
        source: 'https://example.invalid/version.json',
      },
    download_firmware_update: () => {
      const mode = options.download ?? 'ok';
      if (mode === 'ok') return { path: '/cache/fw.rq52fw', sha256: 'ab', sizeBytes: 2048 };
      if (mode === 'hang') {
        return new Promise((resolve, reject) => {
          pending_download = { resolve, reject };
        });
      }
      throw mode;
    },
    cancel_firmware_update: () => {
      if (!pending_download) return false;
      pending_download.reject('download cancelled');
      pending_download = null;
      return true;
    },
  };
  return { handlers, versions, writes, finish_download: (file) => pending_download?.resolve(file) };
}
