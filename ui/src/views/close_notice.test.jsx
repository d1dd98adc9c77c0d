import { afterEach, beforeEach, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import {
  CLOSE_DEFERRED_EVENT,
  CLOSE_NOTICE_POLL_MS,
  CLOSE_NOTICE_TEXT,
  CloseNotice,
  close_notice_work,
  listen_close_deferred,
  notice_work,
  page_work,
  WORK_NAMES,
} from './close_notice.jsx';
import { create_store } from '../flows/store.js';
import { translate_text } from '../i18n/translate.js';
import { TRANSLATED_LOCALES } from '../i18n/phrase_tables.js';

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
    emit: (name, payload) => handlers.get(name)?.(payload),
    listening: (name) => handlers.has(name),
  };
}

// A timer that runs only when told to.
function fake_every() {
  const timers = new Set();
  return {
    every: (ms, fn) => {
      const timer = { ms, fn };
      timers.add(timer);
      return () => timers.delete(timer);
    },
    tick: async () => {
      for (const timer of [...timers]) timer.fn();
      for (let i = 0; i < 5; i++) await Promise.resolve();
    },
    count: () => timers.size,
    periods: () => [...timers].map((t) => t.ms),
  };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

test.each([
  // The page's upgrade run names the write and the download it is made of.
  [['upgrade'], ['write', 'firmwareDownload', 'import'], ['upgrade', 'import']],
  [[], ['diagnosticsExport', 'write', 'recording'], ['write', 'recording', 'diagnosticsExport']],
  [[], ['installerDownload', 'upload', 'minutesExport'], ['installerDownload', 'upload', 'minutesExport']],
  // Kinds it has no name for, and repeats, are left out.
  [['upgrade'], ['upgrade', 'unknownKind', 'import', 'import'], ['upgrade', 'import']],
  [[], [], []],
])('page work %j and back-end work %j are named as %j', (page, back_end, named) => {
  expect(notice_work(page, back_end)).toEqual(named);
});

test('the page runs an upgrade from its first phase to its verdict', () => {
  for (const phase of ['checking', 'downloading', 'upgrading', 'applying']) {
    expect(page_work({ upgrade_phase: phase }), phase).toEqual(['upgrade']);
  }
  for (const phase of ['idle', 'ready', 'success', 'warning', 'failed']) {
    expect(page_work({ upgrade_phase: phase }), phase).toEqual([]);
  }
});

test('a deferred close names its work, follows it while it runs and goes when it has ended', async () => {
  const events = fake_events();
  const timer = fake_every();
  const store = create_store({ close_deferred: false, upgrade_phase: 'applying' });
  const logged = [];
  let back_end = ['import', 'write'];
  const stop = listen_close_deferred({
    listen: events.listen,
    store,
    log: (line) => logged.push(line),
    back_end_work: async () => {
      if (back_end === null) throw new Error('no host');
      return back_end;
    },
    every: timer.every,
  });
  await flush();
  expect(timer.count()).toBe(0);
  // Before any notice is drawn (the splash): the store keeps it.
  events.emit(CLOSE_DEFERRED_EVENT, { work: ['write', 'import', 'upgrade'] });
  expect(logged).toEqual([`${CLOSE_NOTICE_TEXT}（固件升级、音频导入）`]);
  expect(close_notice_work(store.get())).toEqual(['upgrade', 'import']);
  expect(timer.periods()).toEqual([CLOSE_NOTICE_POLL_MS]);

  const draw = () => act(() => render(
    <CloseNotice work={close_notice_work(store.get())} onDismiss={() => store.set({ close_deferred: false })} />, root));
  const items = () => [...root.querySelectorAll('li')].map((li) => li.textContent);
  draw();
  expect(root.querySelector('[role="status"] p').textContent).toBe(CLOSE_NOTICE_TEXT);
  expect(items()).toEqual(['固件升级', '音频导入']);

  // The import ends: the notice names what still runs.
  back_end = ['write'];
  await timer.tick();
  draw();
  expect(items()).toEqual(['固件升级']);
  // The write has ended; then the upgrade has its verdict: the notice goes, and so does its timer.
  back_end = [];
  await timer.tick();
  draw();
  expect(items()).toEqual(['固件升级']);
  store.set({ upgrade_phase: 'success' });
  expect(store.get().close_deferred).toBe(false);
  expect(timer.count()).toBe(0);
  draw();
  expect(root.textContent).toBe('');

  // A back end that cannot tell what runs counts as running nothing.
  events.emit(CLOSE_DEFERRED_EVENT, { work: ['recording'] });
  draw();
  expect(items()).toEqual(['录音']);
  back_end = null;
  await timer.tick();
  expect(store.get().close_deferred).toBe(false);

  // Dismissed while work still runs: gone until the next close.
  back_end = ['upload'];
  events.emit(CLOSE_DEFERRED_EVENT, { work: ['upload'] });
  draw();
  act(() => root.querySelector('button').click());
  draw();
  expect(root.textContent).toBe('');
  expect(timer.count()).toBe(0);

  stop();
  expect(events.listening(CLOSE_DEFERRED_EVENT)).toBe(false);
});

// A close the host held while the page was loading (or loading again after
// its process ended) is read from the host once the page listens, and shown
// as the event would have shown it; the host hears when its notice goes.
test('a close held before the page listened is shown once it listens, and the host hears when its notice goes', async () => {
  const start = ({ held, back_end = async () => ['write'] }) => {
    const events = fake_events();
    const timer = fake_every();
    const store = create_store({ close_deferred: false, upgrade_phase: 'idle' });
    const logged = [];
    const dismissed = [];
    const listening_when_read = [];
    const stop = listen_close_deferred({
      listen: events.listen,
      store,
      log: (line) => logged.push(line),
      back_end_work: back_end,
      held_close_work: held && (() => {
        listening_when_read.push(events.listening(CLOSE_DEFERRED_EVENT));
        return held();
      }),
      dismiss_held_close: async () => dismissed.push(store.get().close_deferred),
      every: timer.every,
    });
    return { events, timer, store, logged, dismissed, listening_when_read, stop };
  };

  // Held by the write: named once the page listens; dismissed, the host is told.
  const page = start({ held: async () => ['write'] });
  await flush();
  expect(page.listening_when_read).toEqual([true]);
  expect(page.logged).toEqual([`${CLOSE_NOTICE_TEXT}（固件写入）`]);
  expect(close_notice_work(page.store.get())).toEqual(['write']);
  expect(page.timer.periods()).toEqual([CLOSE_NOTICE_POLL_MS]);
  expect(page.dismissed).toEqual([]);
  page.store.set({ close_deferred: false });
  await flush();
  expect(page.dismissed).toEqual([false]);
  page.stop();

  // The held work ends: the notice goes by itself, and the host is told too.
  let running = ['import'];
  const ended = start({ held: async () => ['import'], back_end: async () => running });
  await flush();
  expect(close_notice_work(ended.store.get())).toEqual(['import']);
  running = [];
  await ended.timer.tick();
  await flush();
  expect(ended.store.get().close_deferred).toBe(false);
  expect(ended.dismissed).toEqual([false]);
  ended.stop();

  // The event came while the host's answer was on its way: said once.
  let answer;
  const both = start({ held: () => new Promise((resolve) => { answer = resolve; }) });
  await flush();
  both.events.emit(CLOSE_DEFERRED_EVENT, { work: ['recording'] });
  answer(['recording']);
  await flush();
  expect(both.logged).toEqual([`${CLOSE_NOTICE_TEXT}（录音）`]);
  both.stop();

  // Nothing held, a host that cannot tell, a host without the question: no notice.
  for (const held of [async () => [], async () => { throw 'no host'; }, undefined]) {
    const none = start({ held });
    await flush();
    expect(none.store.get().close_deferred).toBe(false);
    expect(none.logged).toEqual([]);
    expect(none.timer.count()).toBe(0);
    none.stop();
  }
});

// The notice and the note of a cut-off import (the back end's lastError) read
// as whole texts in every locale: each is translated, and outside Japanese no
// Chinese is left in it.
test.each(TRANSLATED_LOCALES)('the close notice and the cut-off import read wholly in %s', (locale) => {
  const texts = [CLOSE_NOTICE_TEXT, ...Object.values(WORK_NAMES), '导入被中断，音频未完整导入，请重新导入'];
  for (const text of texts) {
    const shown = translate_text(text, locale);
    expect(shown, `${text} in ${locale}`).not.toBe(text);
    if (locale !== 'ja-JP') expect(shown, `${text} in ${locale}`).not.toMatch(/[\u4e00-\u9fff]/);
  }
  expect(translate_text(CLOSE_NOTICE_TEXT, 'de-DE')).toBe(
    'Das Fenster wurde minimiert: Die folgenden Vorgänge laufen noch. Sobald sie beendet sind, können Sie DeziZovav schließen.');
});

// The start screens (the sign-in card, "Restoring session") are not
// translated after drawing: the notice there is drawn in their locale.
test('a notice drawn with a locale reads in it whole', () => {
  act(() => render(<CloseNotice work={['recording', 'import']} locale="fr-FR" onDismiss={() => {}} />, root));
  expect(root.querySelector('[role="status"] p').textContent).toBe(
    "La fenêtre a été réduite : les opérations ci-dessous sont en cours. Vous pourrez fermer DeziZovav une fois qu'elles seront terminées.");
  expect([...root.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
    translate_text('录音', 'fr-FR'), 'Importation audio']);
  expect(root.querySelector('button').textContent).toBe('Compris');
  expect(root.textContent).not.toMatch(/[\u4e00-\u9fff]/);
  act(() => render(<CloseNotice work={['upload']} locale="zh-CN" onDismiss={() => {}} />, root));
  expect(root.querySelector('[role="status"] p').textContent).toBe(CLOSE_NOTICE_TEXT);
});
