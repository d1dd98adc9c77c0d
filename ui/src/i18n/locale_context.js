import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { SOURCE_LOCALE } from './locales.js';

/**
 * The shell's locale, for views that build a sentence around values as they
 * draw it (the toolbar's summary, dates, titles the page made): they draw it
 * already in the locale, inside translate="no".
 */
export const LocaleContext = createContext(SOURCE_LOCALE);

export const use_locale = () => useContext(LocaleContext);
