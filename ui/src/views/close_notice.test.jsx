import { afterEach, beforeEach, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { CLOSE_DEFERRED_EVENT, CLOSE_DEFERRED_TEXT, CloseNotice } from './close_notice.jsx';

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

test('a deferred close shows the notice and logs it until it is dismissed; unmounting stops listening', async () => {
  const events = fake_events();
  const logged = [];
  await act(async () => render(<CloseNotice listen={events.listen} log={(line) => logged.push(line)} />, root));
  expect(root.textContent).toBe('');
  act(() => events.emit(CLOSE_DEFERRED_EVENT));
  expect(root.querySelector('[role="status"]').textContent).toContain(CLOSE_DEFERRED_TEXT);
  expect(logged).toEqual([CLOSE_DEFERRED_TEXT]);
  act(() => root.querySelector('button').click());
  expect(root.textContent).toBe('');
  act(() => render(null, root));
  expect(events.listening(CLOSE_DEFERRED_EVENT)).toBe(false);
});
