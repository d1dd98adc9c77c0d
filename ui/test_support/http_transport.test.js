// @vitest-environment node
import { createServer } from 'node:http';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { http_transport } from './http_transport.js';
import { post_for_text } from './http_request.js';

const TOKEN = 'run-token-1';
let server;
let base;
const requests = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, token: req.headers['x-dz-token'], body });
      const send = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(typeof value === 'string' ? value : JSON.stringify(value));
      };
      if (req.headers['x-dz-token'] !== TOKEN) return send(403, { ok: false, error: 'forbidden' });
      const call = JSON.parse(body);
      if (req.url === '/__dz/invoke' && call.cmd === 'get_log_dir') return send(200, { ok: true, value: '/logs' });
      if (req.url === '/__dz/invoke' && call.cmd === 'broken') return send(200, '{not json');
      if (req.url === '/__dz/invoke') return send(200, { ok: false, error: `Command ${call.cmd} not found` });
      if (req.url === '/__dz/dialog') return send(200, { ok: true, value: call.op === 'message' ? true : '/tmp/a.fw' });
      send(404, {});
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

afterAll(() => new Promise((resolve) => server.close(resolve)));

const transport = (token = TOKEN) => http_transport({ token, base, fetch_fn: fetch, on_event() {} });

describe('http transport', () => {
  test('posts the command with the run token and answers its value or error text', async () => {
    const t = transport();
    await expect(t.invoke('get_log_dir', {})).resolves.toBe('/logs');
    await expect(t.invoke('no_such', { a: 1 })).rejects.toBe('Command no_such not found');
    expect(requests.at(-1)).toEqual({
      method: 'POST',
      url: '/__dz/invoke',
      token: TOKEN,
      body: JSON.stringify({ cmd: 'no_such', args: { a: 1 } }),
    });
  });

  test('dialogs go to their own endpoint', async () => {
    const t = transport();
    await expect(t.dialog('open', { multiple: false })).resolves.toBe('/tmp/a.fw');
    expect(requests.at(-1)).toMatchObject({ url: '/__dz/dialog', body: JSON.stringify({ op: 'open', options: { multiple: false } }) });
  });

  test('a refused token, a bad answer or no server reject with a readable text', async () => {
    await expect(transport('wrong').invoke('get_log_dir', {})).rejects.toBe('命令通道请求失败：HTTP 403');
    await expect(transport().invoke('broken', {})).rejects.toMatch(/^命令通道应答无效：/);
    const gone = http_transport({ token: TOKEN, base: 'http://127.0.0.1:1', fetch_fn: fetch, on_event() {} });
    await expect(gone.invoke('get_log_dir', {})).rejects.toMatch(/^命令通道请求失败：/);
  });

  test('through a request worker: the same answers and texts; a worker that fails fails its calls, later ones go on without it', async () => {
    // Plays the request worker in this thread: the same request, its answer
    // handed over as a message.
    class InThreadWorker {
      constructor({ fail = false } = {}) {
        this.fail = fail;
        this.listeners = new Map();
        this.sent = 0;
      }
      addEventListener(name, fn) {
        this.listeners.set(name, fn);
      }
      postMessage({ id, url, token, body }) {
        this.sent += 1;
        if (this.fail) return queueMicrotask(() => this.listeners.get('error')({ message: 'worker script failed' }));
        post_for_text(fetch, url, token, body).then(
          (answer) => this.listeners.get('message')({ data: { id, ...answer } }),
          (error) => this.listeners.get('message')({ data: { id, failure: error.message } }),
        );
      }
    }
    const worker = new InThreadWorker();
    const t = http_transport({ token: TOKEN, base, fetch_fn: fetch, on_event() {}, request_worker: worker });
    const answers = await Promise.allSettled([t.invoke('get_log_dir', {}), t.invoke('no_such', {}), t.invoke('broken', {})]);
    expect(answers.map((a) => a.value ?? a.reason)).toEqual(['/logs', 'Command no_such not found', expect.stringMatching(/^命令通道应答无效：/)]);
    expect(worker.sent).toBe(3);
    const far = http_transport({ token: TOKEN, base: 'http://127.0.0.1:1', fetch_fn: fetch, on_event() {}, request_worker: new InThreadWorker() });
    await expect(far.invoke('get_log_dir', {})).rejects.toMatch(/^命令通道请求失败：/);

    const failing = new InThreadWorker({ fail: true });
    const f = http_transport({ token: TOKEN, base, fetch_fn: fetch, on_event() {}, request_worker: failing });
    await expect(f.invoke('get_log_dir', {})).rejects.toBe('命令通道请求失败：worker script failed');
    await expect(f.invoke('get_log_dir', {})).resolves.toBe('/logs');
    expect(failing.sent).toBe(1);
  });

  test('asset URLs carry the token and the encoded path', () => {
    expect(http_transport({ token: 'a&b', fetch_fn: fetch }).convert_file_src('/c/d e.png')).toBe(
      '/__dz/asset?dzToken=a%26b&path=%2Fc%2Fd%20e.png',
    );
  });
});

// Minimal EventSource: lets the test push named messages.
class FakeEventSource {
  static last = null;
  constructor(url) {
    this.url = url;
    this.listeners = new Map();
    FakeEventSource.last = this;
    queueMicrotask(() => this.fire('open', {}));
  }
  addEventListener(name, fn) {
    if (!this.listeners.has(name)) this.listeners.set(name, []);
    this.listeners.get(name).push(fn);
  }
  fire(name, event) {
    for (const fn of this.listeners.get(name) ?? []) fn(event);
  }
}

test('events arrive from one stream, parsed, once per subscribed name', async () => {
  const seen = [];
  const t = http_transport({
    token: 'tk',
    fetch_fn: fetch,
    EventSourceClass: FakeEventSource,
    on_event: (name, payload) => seen.push([name, payload]),
  });
  await t.open_events('app-installer-progress');
  await t.open_events('app-installer-progress');
  const stream = FakeEventSource.last;
  expect(stream.url).toBe('/__dz/events?dzToken=tk');
  stream.fire('app-installer-progress', { data: '{"requestId":"app-install-1","percent":5}' });
  stream.fire('app-installer-progress', { data: 'not json' });
  stream.fire('firmware-upgrade-progress', { data: '{}' });
  expect(seen).toEqual([['app-installer-progress', { requestId: 'app-install-1', percent: 5 }]]);
});
