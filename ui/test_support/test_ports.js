// Test support: a scripted back end and ports over vitest's fake timers.
import { create_store } from '../src/flows/store.js';
import { initial_page_state } from '../src/flows/page_state.js';

/** handlers: command name -> (args, calls) => value | Promise | throws. Every call is recorded. */
export function scripted_ports(handlers = {}, state = {}) {
  const calls = [];
  const lines = [];
  const store = create_store({ ...initial_page_state(), signed_in: true, ...state });
  const call = async (name, args) => {
    calls.push({ name, args, at: Date.now() });
    const handler = handlers[name];
    if (!handler) throw `Command ${name} not found`;
    return handler(args, calls);
  };
  const ports = {
    store,
    calls,
    lines,
    invoke: call,
    invoke_with_timeout: (name, args, limit) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${name} 超时`)), limit ?? 2500);
        call(name, args).then(
          (v) => {
            clearTimeout(timer);
            resolve(v);
          },
          (e) => {
            clearTimeout(timer);
            reject(e);
          },
        );
      }),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => Date.now(),
    log: (line) => lines.push(line),
    random: () => 0.5,
  };
  return ports;
}

export const names = (calls, name) => calls.filter((c) => c.name === name);
