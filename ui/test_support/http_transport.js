// Calls to the loopback test host: JSON over POST with the run's token, and
// events as Server-Sent Events.
import { error_text } from '../src/bridge/native_transport.js';

// How long the first listener waits for the event stream to open before it
// carries on regardless.
export const EVENT_STREAM_OPEN_WAIT_MS = 5000;

export function http_transport({ token, fetch_fn, EventSourceClass, base = '', on_event }) {
  let stream = null;
  let stream_ready = null;
  const subscribed = new Set();

  async function post(path, body) {
    let response;
    try {
      response = await fetch_fn(base + path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-DZ-Token': token },
        body: JSON.stringify(body),
      });
    } catch (error) {
      throw `命令通道请求失败：${error_text(error)}`;
    }
    if (!response.ok) throw `命令通道请求失败：HTTP ${response.status}`;
    let answer;
    try {
      answer = await response.json();
    } catch (error) {
      throw `命令通道应答无效：${error_text(error)}`;
    }
    if (answer && answer.ok === true) return answer.value;
    throw error_text(answer?.error);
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
