// The serial console rows through the test host's dispatcher, with a
// simulated receiver console on a pseudo-terminal: the records in their key
// order, and the progress events of an upgrade with a request id.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');

let root, host, origin, token;

async function invoke(cmd, args) {
  const response = await fetch(`${origin}/__dz/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-DZ-Token': token },
    body: JSON.stringify({ cmd, args }),
  });
  assert.equal(response.status, 200);
  return response.json();
}

// An OTA image of 4096 bytes: the magic and its length.
function firmware() {
  const image = Buffer.alloc(4096, 0x5a);
  image.write('AOTA', 0, 'latin1');
  image.writeUInt32LE(4096, 20);
  return image;
}

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-serial-'));
  fs.writeFileSync(path.join(root, 'fw.bin'), firmware());
  const scenario = {
    timings: { serialTimeScale: 0.05 },
    serial: [{
      port: 'ttyRX', type: 'usb', vid: 2748, pid: 239, product: 'RQ52 RX', log: 'vsync 60\r\n', logIntervalMs: 20,
      fwver: { name: '2.1.0', board: 'rx_lrq52_main', sn: 'ab12cd' },
      ota: { requestSize: 1024, newVersion: '2.2.0', install: 'versionLine' },
    }],
  };
  fs.writeFileSync(path.join(root, 'scenario.json'), JSON.stringify(scenario));
  const env = { PATH: process.env.PATH, HOME: root, TMPDIR: root, LOCALAPPDATA: path.join(root, 'local'),
                DEZIZOVAV_SIM_SCENARIO: path.join(root, 'scenario.json') };
  host = spawn(host_bin, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: host.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('test host did not start')), 20000);
    lines.on('line', (line) => {
      const m = /^DZ_TEST_HOST (\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    host.on('exit', (code) => reject(new Error(`test host ended with ${code}`)));
  });
  origin = new URL(url).origin;
  token = new URL(url).searchParams.get('dzToken');
});

after(() => {
  if (host && host.exitCode === null) host.kill('SIGTERM');
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('the serial rows answer their records in key order', async () => {
  const port = path.join(root, 'ttyRX');
  const listed = await invoke('list_serial_ports', {});
  assert.deepEqual(listed, { ok: true, value: [{ port, kind: 'RQ52 RX', isRxConsole: false }] });
  assert.deepEqual(Object.keys(listed.value[0]), ['port', 'kind', 'isRxConsole']);

  const scanned = await invoke('scan_serial_device_consoles', {});
  assert.equal(scanned.ok, true);
  assert.deepEqual(Object.keys(scanned.value[0]), ['port', 'system_name', 'isConsole', 'label', 'version', 'sn']);
  assert.deepEqual(scanned.value[0],
    { port, system_name: 'RQ52 RX', isConsole: true, label: 'RX 2.1.0 #12CD', version: '2.1.0', sn: 'ab12cd' });

  assert.deepEqual(await invoke('detect_rx_serial_port', {}), { ok: true, value: port });
});

test('an upgrade with a request id sends its progress events', async () => {
  const controller = new AbortController();
  const stream = await fetch(`${origin}/__dz/events`, { headers: { 'X-DZ-Token': token }, signal: controller.signal });
  const events = [];
  const reading = (async () => {
    const decoder = new TextDecoder();
    let text = '';
    try {
      for await (const chunk of stream.body) {
        text += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = text.indexOf('\n\n')) >= 0) {
          const block = text.slice(0, end);
          text = text.slice(end + 2);
          const data = block.split('\n').find((l) => l.startsWith('data: '));
          if (block.includes('event: firmware-upgrade-progress') && data) events.push(JSON.parse(data.slice(6)));
        }
      }
    } catch {
      // aborted
    }
  })();
  const answer = await invoke('serial_upgrade', { firmwarePath: path.join(root, 'fw.bin'), requestId: 'e2e-1' });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  assert.deepEqual(Object.keys(answer.value),
    ['port', 'bytesSent', 'elapsedSecs', 'installedVersion', 'deviceSn', 'bootConfirmed']);
  assert.equal(answer.value.bytesSent, 4096);
  assert.equal(answer.value.installedVersion, '2.2.0');
  assert.equal(answer.value.bootConfirmed, true);
  const end = Date.now() + 5000;
  while (events.length < 11 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  controller.abort();
  await reading;
  const seen = events.map((e) => [e.phase, e.percent, e.message, e.transferredBytes, e.totalBytes]);
  assert.deepEqual(seen, [
    ['upgrading', 0, '正在自动识别设备串口', null, null],
    ['upgrading', 0, '正在通过串口连接设备', null, null],
    ['upgrading', 1, '正在建立串口升级链路', null, null],
    ['upgrading', 2, '串口链路就绪，开始传输', null, null],
    ['upgrading', 0, '串口传输中 0%', 0, 4096],
    ['upgrading', 25, '串口传输中 25%', 1024, 4096],
    ['upgrading', 50, '串口传输中 50%', 2048, 4096],
    ['upgrading', 75, '串口传输中 75%', 3072, 4096],
    ['applying', 100, '串口传输完成，设备校验通过，正在安装（约 1 分钟）', 4096, 4096],
    ['applying', 100, '等待设备重启进入安装', null, null],
    ['applying', 100, '设备已重启，正在安装新固件', null, null],
  ]);
  assert.ok(events.every((e) => e.requestId === 'e2e-1'));
  assert.deepEqual(Object.keys(events[0]), ['requestId', 'phase', 'percent', 'message', 'transferredBytes', 'totalBytes']);
});
