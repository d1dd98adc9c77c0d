import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { SplashShell } from './start_screens.jsx';

let root;
beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  vi.useRealTimers();
});

// The splash as the root shows it: on screen until it is dismissed.
function mount() {
  const dismissed = [];
  const Root = () => {
    const shown = dismissed.length === 0;
    return shown ? <SplashShell onDismiss={() => { dismissed.push(Date.now()); act(() => render(<Root />, root)); }} /> : null;
  };
  act(() => render(<Root />, root));
  return dismissed;
}

test('the splash dismisses itself once, at 6000 ms', () => {
  const dismissed = mount();
  expect(root.querySelectorAll('.splash-card.hero')).toHaveLength(1);
  expect(root.querySelector('.splash-shell').style.getPropertyValue('--splash-duration')).toBe('6000ms');
  act(() => vi.advanceTimersByTime(5999));
  expect(dismissed).toEqual([]);
  act(() => vi.advanceTimersByTime(1));
  expect(dismissed).toHaveLength(1);
  act(() => vi.advanceTimersByTime(10000));
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
  expect(dismissed).toHaveLength(1);
});

test('a key press dismisses the splash at once; a second key press and the timer do nothing more', () => {
  const dismissed = mount();
  act(() => vi.advanceTimersByTime(1000));
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
  expect(dismissed).toHaveLength(1);
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b' }));
  window.dispatchEvent(new PointerEvent('pointerdown'));
  act(() => vi.advanceTimersByTime(10000));
  expect(dismissed).toHaveLength(1);
});

test('presses that come before the root has removed the splash dismiss it once', () => {
  const dismissed = [];
  act(() => render(<SplashShell onDismiss={() => dismissed.push(1)} />, root));
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
  act(() => vi.advanceTimersByTime(7000));
  expect(dismissed).toHaveLength(1);
});
