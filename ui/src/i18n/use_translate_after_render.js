import { useEffect, useRef } from 'preact/hooks';
import { translate_page } from './translate.js';

// What a redraw can change that the translation reads.
const WATCHED = {
  childList: true,
  subtree: true,
  characterData: true,
  attributes: true,
  attributeFilter: ['title', 'placeholder', 'aria-label', 'alt'],
};

/**
 * After every render, translates the drawn shell on the next animation frame.
 * `shell` is a ref to the signed-in shell's root element; the splash and the
 * sign-in screens leave it empty, and an empty ref translates nothing.
 * Parts of the shell that keep state of their own (the AI minutes page and
 * its upload consent, for one) redraw without the root: whatever they draw is
 * translated on the frame after it is drawn as well. The translation's own
 * changes leave the texts as they are on the next pass, so it settles.
 */
export function use_translate_after_render(shell, locale) {
  useEffect(() => {
    const frame = requestAnimationFrame(() => translate_page(shell.current, locale));
    return () => cancelAnimationFrame(frame);
  });
  // The watch follows the shell element, which the sign-in screens leave
  // empty and a signed-in render fills, and the locale.
  const watch = useRef(null);
  useEffect(() => {
    const root = shell.current;
    const current = watch.current;
    if (current && current.root === root && current.locale === locale) return;
    current?.stop();
    watch.current = root && typeof MutationObserver !== 'undefined' ? watch_redraws(root, locale) : null;
  });
  useEffect(() => () => watch.current?.stop(), []);
}

function watch_redraws(root, locale) {
  let frame = 0;
  const observer = new MutationObserver(() => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      translate_page(root, locale);
    });
  });
  observer.observe(root, WATCHED);
  return {
    root,
    locale,
    stop() {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
    },
  };
}
