import { useEffect, useRef } from 'preact/hooks';
import { TRANSLATED_ATTRIBUTES, translate_changes, translate_page } from './translate.js';

// What a redraw can change that the translation reads.
const WATCHED = {
  childList: true,
  subtree: true,
  characterData: true,
  attributes: true,
  attributeFilter: [...TRANSLATED_ATTRIBUTES, 'translate'],
};

/**
 * Translates the drawn shell after drawing. `shell` is a ref to the signed-in
 * shell's root element; the splash and the sign-in screens leave it empty,
 * and an empty ref translates nothing. When the shell (or the locale) is new,
 * all of it is translated on the next animation frame; after that, a watch
 * on the shell collects what each redraw changed (parts of the shell with
 * state of their own, such as the AI minutes page, redraw without the root)
 * and translates just that on the frame after the change. The translation's
 * own changes are taken back from the watch, so a pass never starts another.
 */
export function use_translate_after_render(shell, locale) {
  const watch = useRef(null);
  useEffect(() => {
    const root = shell.current;
    const current = watch.current;
    if (current && current.root === root && current.locale === locale) return;
    current?.stop();
    watch.current = root ? watch_redraws(root, locale) : null;
  });
  useEffect(() => () => watch.current?.stop(), []);
}

function watch_redraws(root, locale) {
  const observer = typeof MutationObserver !== 'undefined' ? new MutationObserver(changed) : null;
  let pending = [];
  let whole = true;
  let frame = 0;
  function schedule() {
    if (!frame) frame = requestAnimationFrame(run);
  }
  function changed(records) {
    pending.push(...records);
    schedule();
  }
  function run() {
    frame = 0;
    const records = pending.concat(observer ? observer.takeRecords() : []);
    pending = [];
    if (whole) {
      whole = false;
      translate_page(root, locale);
    } else if (records.length) {
      translate_changes(root, records, locale);
    }
    // Records of the pass's own writes name nothing new.
    observer?.takeRecords();
  }
  observer?.observe(root, WATCHED);
  schedule();
  return {
    root,
    locale,
    stop() {
      observer?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    },
  };
}
