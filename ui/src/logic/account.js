// Pure rules of the start screens: the identifier mask of the sign-in log
// lines, the account texts per locale, the splash's card choice and timing,
// and which API base may be used.
import { RX_RENDER_URL, TX_RENDER_URL } from '../page_images.js';
import { CATALOGUES } from '../i18n/catalogues/index.js';
import { FALLBACK_LOCALE, SOURCE_LOCALE } from '../i18n/locales.js';

/** "al***@example.com", "***" for four characters or fewer, else "abc***gh"; code points, never halves. */
export function mask_identifier(identifier) {
  const text = String(identifier ?? '').trim();
  if (text === '') return '';
  if (text.includes('@')) {
    const pieces = text.split('@');
    return `${[...pieces[0]].slice(0, 2).join('')}***@${pieces[1]}`;
  }
  const chars = [...text];
  if (chars.length <= 4) return '***';
  return `${chars.slice(0, 3).join('')}***${chars.slice(-2).join('')}`;
}

// The sign-in screens' texts in the source language, by key: the list of
// keys of every catalogue's account texts (i18n/catalogues/*.js).
export const ACCOUNT_TEXTS = Object.freeze({
  accountKicker: 'Varnel ID',
  accountTitle: '登录 Varnel ID',
  accountLead: '登录后可使用 DeziZovav 管理设备、检查软件更新并执行固件升级。',
  emailLabel: '邮箱或手机号',
  passwordLabel: '密码',
  rememberAccount: '记住账号',
  signIn: '登录',
  signingIn: '正在登录',
  register: '注册',
  forgotPassword: '忘记密码',
  language: '语言',
  loading: 'DeziZovav loading',
  sessionChecking: '正在登录',
  missingCredentials: '请输入账号和密码。',
  loginFailed: '登录失败，请检查账号、密码或网络。',
  sessionExpired: '登录状态已过期，请重新登录。',
});

/** The locale's text, else en-US, else zh-CN, else the key. */
export function account_text(locale, key) {
  const own = locale === SOURCE_LOCALE ? ACCOUNT_TEXTS[key] : CATALOGUES[locale]?.account[key];
  return own ?? CATALOGUES[FALLBACK_LOCALE].account[key] ?? ACCOUNT_TEXTS[key] ?? key;
}

/**
 * The sign-in card's error as the page keeps it: a key of the account texts
 * ({ key }), drawn in the locale current at each drawing, or a text of the
 * account service ({ text }), shown as it came. Nothing for none.
 */
export const account_error = Object.freeze({
  keyed: (key) => ({ key }),
  service: (text) => ({ text }),
});

/** The error's text in the locale; empty for no error. */
export function account_error_text(locale, error) {
  if (!error) return '';
  return error.key !== undefined ? account_text(locale, error.key) : String(error.text ?? '');
}

const rx = (alt, className) => ({ image: RX_RENDER_URL, alt, className });
const tx = (alt, className) => ({ image: TX_RENDER_URL, alt, className });

// The managed system's rows. Rows of the maker's other products are left
// out: the splash then shows one card of this system.
export const PRODUCT_GALLERY = Object.freeze([
  { key: 'rx-single', product: 'Ostrel K70', label: 'Ostrel K70 Receiver', layout: 'single rx-single', renders: [rx('Varnel RX receiver render', 'primary')] },
  { key: 'tx-single', product: 'Ostrel K70', label: 'Ostrel K70 Transmitter', layout: 'single tx-single', renders: [tx('Varnel TX transmitter render', 'primary')] },
  { key: 'rx-tx-pair', product: 'Ostrel K70', label: 'Ostrel K70 System', layout: 'pair balanced', renders: [rx('Varnel RX receiver render', 'rx'), tx('Varnel TX transmitter render', 'tx')] },
  { key: 'rx-close', product: 'Ostrel K70', label: 'Ostrel K70 RX Detail', layout: 'single rx-close', renders: [rx('Varnel RX receiver detail render', 'primary')] },
  { key: 'tx-close', product: 'Ostrel K70', label: 'Ostrel K70 TX Detail', layout: 'single tx-close', renders: [tx('Varnel TX transmitter detail render', 'primary')] },
  { key: 'rx-tx-offset', product: 'Ostrel K70', label: 'Ostrel K70 Render', layout: 'pair offset', renders: [tx('Varnel TX transmitter render', 'tx'), rx('Varnel RX receiver render', 'rx')] },
]);

export const SPLASH_MS = 6000;

function shuffle(list, random) {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** Groups by product, shuffles the groups, takes three, and one row at random from each. */
export function choose_splash_cards(rows, random = Math.random) {
  const groups = new Map();
  for (const row of rows) {
    if (!groups.has(row.product)) groups.set(row.product, []);
    groups.get(row.product).push(row);
  }
  return shuffle([...groups.values()], random)
    .slice(0, 3)
    .map((group) => group[Math.floor(random() * group.length)]);
}

/** When card i becomes the current one, in ms from the start. */
export function splash_card_times(n, total = SPLASH_MS) {
  return Array.from({ length: n }, (_, i) => Math.round((i * total) / n));
}

/** "hero" for the current card, "support-one" for the next, "support-two" for the others, counting round. */
export function splash_role(i, current, n) {
  const offset = (i - current + n) % n;
  return offset === 0 ? 'hero' : offset === 1 ? 'support-one' : 'support-two';
}

function normalized_origin(text) {
  return String(text ?? '').trim().replace(/\/+$/, '');
}

/**
 * The API base to use: the stored one only when it is one of the two
 * configured origins (after trimming blanks and trailing slashes), else the
 * global origin. Anything else would send the token and meeting audio to
 * whatever host the stored text names.
 */
export function usable_api_base(stored, origins) {
  const base = normalized_origin(stored);
  const allowed = [origins?.global, origins?.china].map(normalized_origin).filter(Boolean);
  return base !== '' && allowed.includes(base) ? base : normalized_origin(origins?.global);
}
