import { afterEach, beforeEach, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { CLOSE_DEFERRED_EVENT, CLOSE_DEFERRED_TEXT, CloseNotice, listen_close_deferred } from './close_notice.jsx';
import { create_store } from '../flows/store.js';

let root;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

// The host's events as the bridge delivers them, with the listeners still registered.
function fake_events() {
  const handlers = new Map();
  return {
    listen: async (name, handler) => {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    },
    emit: (name) => handlers.get(name)?.({}),
    listening: (name) => handlers.has(name),
  };
}

test('a deferred close is kept and logged whenever it comes, and shown until dismissed', async () => {
  const events = fake_events();
  const store = create_store({ close_deferred: false });
  const logged = [];
  const stop = listen_close_deferred({ listen: events.listen, store, log: (line) => logged.push(line) });
  await Promise.resolve();
  // Before any notice is drawn (the splash): the store keeps it.
  events.emit(CLOSE_DEFERRED_EVENT);
  expect(store.get().close_deferred).toBe(true);
  expect(logged).toEqual([CLOSE_DEFERRED_TEXT]);

  const draw = () => act(() => render(
    <CloseNotice shown={store.get().close_deferred} onDismiss={() => store.set({ close_deferred: false })} />, root));
  draw();
  expect(root.querySelector('[role="status"]').textContent).toContain(CLOSE_DEFERRED_TEXT);
  act(() => root.querySelector('button').click());
  draw();
  expect(root.textContent).toBe('');

  stop();
  expect(events.listening(CLOSE_DEFERRED_EVENT)).toBe(false);
});
