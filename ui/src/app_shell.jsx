import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { invoke } from './bridge/bridge.js';
import { create_page_log, start_page_log } from './foundation/page_log.js';
import { initial_locale, set_locale } from './i18n/locales.js';
import { use_translate_after_render } from './i18n/use_translate_after_render.js';

/** The page's root component: owns the locale, the page log and the log folder. */
export function AppShell() {
  const [locale] = useState(initial_locale);
  const locale_ref = useRef(locale);
  locale_ref.current = locale;
  const page_log = useMemo(() => create_page_log({ invoke, locale: () => locale_ref.current }), []);
  const [, setLogDir] = useState(null);
  const shell = useRef(null);

  useEffect(() => {
    set_locale(locale);
  }, [locale]);

  useEffect(() => {
    let live = true;
    start_page_log({ invoke }).then((dir) => {
      if (live && dir) setLogDir(dir);
    });
    return () => {
      live = false;
    };
  }, []);

  use_translate_after_render(shell, locale);

  // The splash, sign-in and signed-in screens render here (with `page_log`,
  // the log folder and the locale); until they exist the root draws nothing.
  return null;
}
