import { useEffect } from 'preact/hooks';
import { translate_page } from './translate.js';

/**
 * After every render, translates the drawn shell on the next animation frame.
 * `shell` is a ref to the signed-in shell's root element; the splash and the
 * sign-in screens leave it empty, and an empty ref translates nothing.
 */
export function use_translate_after_render(shell, locale) {
  useEffect(() => {
    const frame = requestAnimationFrame(() => translate_page(shell.current, locale));
    return () => cancelAnimationFrame(frame);
  });
}
