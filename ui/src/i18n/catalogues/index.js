// Every translated language's catalogue, by locale code. A new language is
// one more catalogue file here (and its entry in the language select's list,
// ../locales.js).
import en_us from './en-US.js';
import ja_jp from './ja-JP.js';
import de_de from './de-DE.js';
import fr_fr from './fr-FR.js';
import es_es from './es-ES.js';

export const CATALOGUES = Object.freeze(Object.fromEntries([en_us, ja_jp, de_de, fr_fr, es_es].map((c) => [c.locale, c])));
