// Calls to the loopback test host: JSON over POST with the run's token, made
// through the request worker when one is given (its answers reach this side
// as text, which is parsed here), and events as Server-Sent Events.
import { error_text } from '../src/bridge/native_transport.js';
import { post_for_text } from './http_request.js';

// How long the first listener waits for the event stream to open before it
// carries on regardless.
export const EVENT_STREAM_OPEN_WAIT_MS = 5000;

export function http_transport({ token, fetch_fn, EventSourceClass, base = '', on_event, request_worker = null }) {
  let stream = null;
  let stream_ready = null;
  const subscribed = new Set();
  const request = request_worker ? worker_requests(request_worker) : (url, body) => post_for_text(fetch_fn, url, token, body);

  async function post(path, body) {
    let response;
    try {
      response = await request(base + path, JSON.stringify(body));
    } catch (error) {
      throw `命令通道请求失败：${error_text(error)}`;
    }
    if (!response.ok) throw `命令通道请求失败：HTTP ${response.status}`;
    let answer;
    try {
      answer = JSON.parse(response.text);
    } catch (error) {
      throw `命令通道应答无效：${error_text(error)}`;
    }
    if (answer && answer.ok === true) return answer.value;
    throw error_text(answer?.error);
  }

  // Calls through the request worker, each matched to its answer by an id.
  // A worker that fails fails the calls it holds; later calls go on without it.
  function worker_requests(worker) {
    const pending = new Map();
    let next_id = 1;
    let broken = null;
    worker.addEventListener('message', ({ data }) => {
      const call = pending.get(data?.id);
      if (!call) return;
      pending.delete(data.id);
      if (data.failure !== undefined) call.reject(new Error(data.failure));
      else call.resolve(data);
    });
    worker.addEventListener('error', (event) => {
      event.preventDefault?.();
      broken = event.message || 'the request worker failed';
      for (const call of pending.values()) call.reject(new Error(broken));
      pending.clear();
    });
    return (url, body) => {
      if (broken) return post_for_text(fetch_fn, url, token, body);
      const id = next_id++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        worker.postMessage({ id, url, token, body });
      });
    };
  }

  function open_stream() {
    if (stream_ready) return stream_ready;
    if (!EventSourceClass) return (stream_ready = Promise.resolve());
    stream = new EventSourceClass(`${base}/__dz/events?dzToken=${encodeURIComponent(token)}`);
    stream_ready = new Promise((resolve) => {
      const timer = setTimeout(resolve, EVENT_STREAM_OPEN_WAIT_MS);
      const done = () => {
        clearTimeout(timer);
        resolve();
      };
      stream.addEventListener('open', done, { once: true });
      stream.addEventListener('error', done, { once: true });
    });
    return stream_ready;
  }

  return {
    name: 'http',
    invoke: (cmd, args) => post('/__dz/invoke', { cmd, args }),
    dialog: (op, options) => post('/__dz/dialog', { op, options }),
    credential: (op, name, value) => post('/__dz/credential', { op, name, value }),
    config: () => post('/__dz/config', {}),
    work: () => post('/__dz/work', {}),
    reply() {},
    async open_events(name) {
      const ready = open_stream();
      if (stream && !subscribed.has(name)) {
        subscribed.add(name);
        stream.addEventListener(name, (message) => {
          let payload;
          try {
            payload = JSON.parse(message.data);
          } catch {
            return;
          }
          on_event(name, payload);
        });
      }
      await ready;
    },
    convert_file_src: (path) =>
      `${base}/__dz/asset?dzToken=${encodeURIComponent(token)}&path=${encodeURIComponent(path)}`,
  };
}
