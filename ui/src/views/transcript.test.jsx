import { afterEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { Transcript } from './transcript.jsx';

// An IntersectionObserver that the test moves: `near(i)` tells the watch
// that block i came near the view.
class FakeWatch {
  static all = [];
  constructor(callback, options) {
    this.callback = callback;
    this.options = options;
    this.watched = new Set();
    FakeWatch.all.push(this);
  }
  observe(el) {
    this.watched.add(el);
  }
  unobserve(el) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
  }
}
function near(i) {
  const entries = FakeWatch.all.flatMap((w) => [...w.watched].filter((el) => el.dataset.block === String(i))
    .map((target) => ({ w, entry: { target, isIntersecting: true } })));
  for (const { w, entry } of entries) w.callback([entry], w);
}

// Drawing a few hundred segments in jsdom takes seconds on a loaded machine.
const LOADED_MACHINE_MS = 60000;

let root;
afterEach(() => {
  if (root) render(null, root);
  root = null;
  FakeWatch.all = [];
  vi.unstubAllGlobals();
});

const transcript = Array.from({ length: 260 }, (_, k) => ({
  startMs: k * 4000, endMs: k * 4000 + 3500, speakerId: `S${k % 3}`, speakerName: k % 2 ? '李工' : '', text: `第 ${k + 1} 段<b>。</b>`,
}));
const blocks = () => [...root.querySelectorAll('.segment-block')];
const whole = () => blocks().map((b) => !b.classList.contains('plain'));

async function draw(list) {
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(() => render(<Transcript transcript={list} />, root));
}

test('a long transcript: the top blocks whole, the rest as their words, each block whole once near the view and after', async () => {
  vi.stubGlobal('IntersectionObserver', FakeWatch);
  await draw(transcript);
  expect(whole()).toEqual([true, true, false, false, false, false]);
  expect(root.querySelectorAll('.segment').length).toBe(100);
  // Every segment's words are in the page as text (never markup), in order.
  const words = root.querySelector('.transcript').textContent;
  let at = -1;
  for (const seg of transcript) {
    const next = words.indexOf(seg.text, at + 1);
    expect(next, seg.text).toBeGreaterThan(at);
    at = next;
  }
  expect(root.querySelector('b')).toBe(null);
  // A plain block is one text node: speaker and times, then the words.
  const plain = blocks()[3];
  expect(plain.childNodes.length).toBe(1);
  expect(plain.textContent.startsWith('S0  10:00 - 10:03\n第 151 段<b>。</b>\n\n李工  10:04 - 10:07\n')).toBe(true);
  // Only plain blocks are watched, from a margin around the view.
  expect(FakeWatch.all.length).toBe(1);
  expect([...FakeWatch.all[0].watched].map((b) => b.dataset.block)).toEqual(['2', '3', '4', '5']);

  await act(() => near(4));
  expect(whole()).toEqual([true, true, false, false, true, false]);
  const seg = blocks()[4].querySelectorAll('.segment')[1];
  expect([...seg.children].map((c) => c.textContent)).toEqual(['', '李工', '13:24 - 13:27', '第 202 段<b>。</b>']);
  await act(() => near(5));
  await act(() => near(3));
  // Drawn whole, a block stays whole (a selection in it is never drawn under).
  expect(whole()).toEqual([true, true, false, true, true, true]);
  expect(root.querySelectorAll('.segment').length).toBe(260 - 50);
  expect([...FakeWatch.all[0].watched].map((b) => b.dataset.block)).toEqual(['2']);
}, LOADED_MACHINE_MS);

test('without IntersectionObserver every block is drawn whole; a short transcript is whole at once', async () => {
  vi.stubGlobal('IntersectionObserver', undefined);
  await draw(transcript);
  expect(whole().every(Boolean)).toBe(true);
  expect(root.querySelectorAll('.segment').length).toBe(260);
  render(null, root);
  vi.stubGlobal('IntersectionObserver', FakeWatch);
  await draw(transcript.slice(0, 80));
  expect(whole()).toEqual([true, true]);
  expect([...FakeWatch.all[0].watched]).toEqual([]);
}, LOADED_MACHINE_MS);
