// AI minutes through the test host (dz_e2e_test_host) with the scenario's
// scripted audio inputs: inputs, a recording with level events, sessions,
// import, export and deletion, and a host killed while it records.
//   DZ_TEST_HOST     path of the dz_e2e_test_host executable
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const host_bin = process.env.DZ_TEST_HOST;
assert.ok(host_bin, 'DZ_TEST_HOST must be set');
const scenario = fileURLToPath(new URL('scenario_audio.json', import.meta.url));

let root;
const hosts = [];

before(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'dz-e2e-aim-'));
  for (const d of ['home', 'tmp', 'local']) fs.mkdirSync(path.join(root, d), { mode: 0o700 });
});

after(() => {
  for (const h of hosts) if (h.child.exitCode === null && h.child.signalCode === null) h.child.kill('SIGKILL');
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

async function start_host() {
  const env = {
    PATH: process.env.PATH,
    HOME: path.join(root, 'home'),
    TMPDIR: path.join(root, 'tmp'),
    LOCALAPPDATA: path.join(root, 'local'),
    DEZIZOVAV_SIM_SCENARIO: scenario,
  };
  const child = spawn(host_bin, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('test host did not start')), 20000);
    lines.on('line', (line) => {
      const m = /^DZ_TEST_HOST (\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`test host ended with ${code}`)));
  });
  const parsed = new URL(url);
  const host = { child, origin: parsed.origin, token: parsed.searchParams.get('dzToken') };
  hosts.push(host);
  return host;
}

async function invoke(host, cmd, args = {}) {
  const response = await fetch(`${host.origin}/__dz/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-DZ-Token': host.token },
    body: JSON.stringify({ cmd, args }),
  });
  return response.json();
}

// Collects the "ai-minutes-capture" events of a host's event stream.
async function capture_events(host) {
  const events = [];
  const controller = new AbortController();
  const response = await fetch(`${host.origin}/__dz/events?dzToken=${host.token}`, { signal: controller.signal });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  (async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        buffer += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const frame = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const name = /^event: (.*)$/m.exec(frame)?.[1];
          const data = /^data: (.*)$/m.exec(frame)?.[1];
          if (name === 'ai-minutes-capture') events.push(JSON.parse(data));
        }
      }
    } catch {
      // aborted
    }
  })();
  return { events, close: () => controller.abort() };
}

async function wait_for(check, what, limit_ms = 30000) {
  const end = Date.now() + limit_ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a recording from the receiver input, then sessions, import and deletion', async () => {
  const host = await start_host();
  const inputs = await invoke(host, 'ai_minutes_list_audio_inputs');
  assert.deepEqual(inputs.value.map((i) => [i.name, i.isDefault, i.maxInputChannels]), [
    ['Mic', true, 2],
    ['Line In RX', false, 4],
  ]);
  const stream = await capture_events(host);
  const started = await invoke(host, 'ai_minutes_start_capture', {});
  assert.equal(started.ok, true, started.error);
  assert.equal(started.value.status, 'recording');
  assert.equal(started.value.channels, 4);
  assert.equal(started.value.sampleRate, 48000);
  const id = started.value.id;
  assert.deepEqual(await invoke(host, 'ai_minutes_start_capture', {}), { ok: false, error: '已有一个录制正在进行，请先停止' });
  assert.deepEqual(await invoke(host, 'ai_minutes_delete_session', { sessionId: id }), {
    ok: false,
    error: '该会话正在录制，请先停止录制',
  });
  await wait_for(() => stream.events.some((e) => e.elapsedMs >= 300 && e.level > 0), 'level events');
  const stopped = await invoke(host, 'ai_minutes_stop_capture', { sessionId: id });
  assert.equal(stopped.value.status, 'recorded');
  assert.ok(stopped.value.durationMs >= 300);
  assert.equal((stopped.value.sizeBytes - 68) % 8, 0);
  await wait_for(() => stream.events.some((e) => e.running === false), 'the last level event');
  stream.close();

  const listed = await invoke(host, 'ai_minutes_list_sessions');
  assert.deepEqual(listed.value.map((s) => s.id), [id]);
  assert.deepEqual((await invoke(host, 'ai_minutes_get_session', { sessionId: id })).value, stopped.value);

  const wav = path.join(root, 'tmp', 'take.wav');
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + 192000, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(192000, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(192000, 40);
  fs.writeFileSync(wav, Buffer.concat([header, Buffer.alloc(192000)]));
  const imported = await invoke(host, 'ai_minutes_import_audio', { path: wav, title: null, scene: 'meeting', mode: 'chunked' });
  assert.equal(imported.value.status, 'imported');
  assert.equal(imported.value.durationMs, 1000);
  assert.deepEqual(await invoke(host, 'ai_minutes_import_audio', { path: path.join(root, 'tmp') }), {
    ok: false,
    error: 'selected audio file is not valid',
  });
  assert.deepEqual(await invoke(host, 'ai_minutes_get_session', { sessionId: 'aim.1' }), {
    ok: false,
    error: 'invalid AI minutes session id',
  });
  for (const sessionId of [id, imported.value.id]) {
    assert.deepEqual(await invoke(host, 'ai_minutes_delete_session', { sessionId }), { ok: true, value: null });
  }
  assert.deepEqual((await invoke(host, 'ai_minutes_list_sessions')).value, []);
  host.child.kill('SIGTERM');
});

test('a hand-made session exports both documents byte for byte', async () => {
  const host = await start_host();
  const folder = path.join(root, 'local', 'DeziZovav', 'ai-minutes', 'aim_1');
  fs.mkdirSync(folder, { recursive: true });
  const session = {
    id: 'aim_1', title: 'T', source: 'fileImport', scene: 'meeting', mode: 'chunked', status: 'completed',
    localDir: folder, audioPath: null, sampleRate: null, channels: null, durationMs: 3725000, sizeBytes: null,
    lastError: null, cloudJobId: null,
    transcript: [{ startMs: 61500, endMs: 125999, speakerId: 'a', speakerName: 'A', text: 'X', confidence: null }],
    summary: null, createdAt: '1', updatedAt: '1',
  };
  fs.writeFileSync(path.join(folder, 'session.json'), JSON.stringify(session, null, 2));
  const txt = path.join(root, 'tmp', 'out.txt');
  const md = path.join(root, 'tmp', 'out.md');
  assert.deepEqual(await invoke(host, 'ai_minutes_export_session', { sessionId: 'aim_1', format: 'txt', targetPath: txt }), {
    ok: true,
    value: txt,
  });
  await invoke(host, 'ai_minutes_export_session', { sessionId: 'aim_1', format: 'markdown', targetPath: md });
  assert.equal(fs.readFileSync(txt, 'utf8'), 'T\n场景：会议　来源：文件导入　时长：62:05\n\n【转写】\n[01:01 - 02:05] A：X\n');
  assert.equal(
    fs.readFileSync(md, 'utf8'),
    '# T\n\n- 场景：会议\n- 来源：文件导入\n- 时长：62:05\n\n## 转写\n\n- **A** [01:01 - 02:05]：X\n',
  );
  assert.deepEqual(await invoke(host, 'ai_minutes_delete_session', { sessionId: 'aim_1' }), { ok: true, value: null });
  host.child.kill('SIGTERM');
});

test('a host killed while recording: the next host recovers the session with its audio', async () => {
  const first = await start_host();
  const stream = await capture_events(first);
  const started = await invoke(first, 'ai_minutes_start_capture', {});
  assert.equal(started.ok, true, started.error);
  const last = await wait_for(() => stream.events.find((e) => e.elapsedMs >= 1500), 'a second and a half recorded');
  first.child.kill('SIGKILL');
  await new Promise((resolve) => (first.child.exitCode !== null || first.child.signalCode ? resolve() : first.child.on('exit', resolve)));
  stream.close();

  const second = await start_host();
  const listed = await invoke(second, 'ai_minutes_list_sessions');
  assert.equal(listed.value.length, 1);
  const session = listed.value[0];
  assert.equal(session.id, started.value.id);
  assert.equal(session.status, 'recorded');
  assert.equal(session.lastError, '录制曾被中断，已恢复可用的部分录音');
  assert.ok(session.durationMs + 1100 >= last.elapsedMs, `${session.durationMs} ms recovered of ${last.elapsedMs} ms`);
  assert.equal(fs.statSync(session.audioPath).size, session.sizeBytes);
  second.child.kill('SIGTERM');
});
