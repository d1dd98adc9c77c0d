// The splash, the sign-in frame and its card.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { account_error_text, account_text, choose_splash_cards, PRODUCT_GALLERY, SPLASH_MS, splash_card_times, splash_role } from '../logic/account.js';
import { LOCALES } from '../i18n/locales.js';
import { Icon } from './icons.jsx';
import { read_stored } from '../foundation/local_storage.js';
import { STORAGE_KEYS } from '../foundation/storage_keys.js';

/** The product splash: dismissed after 6 s, or at once by a pointer, key or touch (once). */
export function SplashShell({ onDismiss, locale = 'zh-CN', random = Math.random }) {
  const cards = useMemo(() => choose_splash_cards(PRODUCT_GALLERY, random), []);
  const [current, setCurrent] = useState(0);
  const done = useRef(false);
  useEffect(() => {
    const dismiss = () => {
      if (done.current) return;
      done.current = true;
      onDismiss();
    };
    const timers = splash_card_times(cards.length).map((at, i) => setTimeout(() => setCurrent(i), at));
    timers.push(setTimeout(dismiss, SPLASH_MS));
    const events = ['pointerdown', 'keydown', 'touchstart'];
    for (const e of events) window.addEventListener(e, dismiss, true);
    return () => {
      for (const t of timers) clearTimeout(t);
      for (const e of events) window.removeEventListener(e, dismiss, true);
    };
  }, []);
  const hero = cards[current];
  return (
    <div class="splash-shell" aria-label={account_text(locale, 'loading')} style={{ '--splash-duration': `${SPLASH_MS}ms` }}>
      <header class="splash-head">
        <span class="splash-brand">DeziZovav</span>
        <strong>Varnel product matrix</strong>
        <small>Click or press any key to continue</small>
      </header>
      <div class="splash-preview" aria-hidden="true">
        <span /><span /><span />
      </div>
      <div class="splash-matrix">
        {cards.map((card, i) => {
          const role = splash_role(i, current, cards.length);
          return (
            <figure key={card.key} class={`splash-card ${role} ${card.layout}`} data-product={card.product}
              aria-hidden={role === 'hero' ? undefined : 'true'}>
              {card.renders.map((r, k) => (
                <img key={k} class={r.className} src={r.image} alt={role === 'hero' ? r.alt : ''} draggable={false} />
              ))}
            </figure>
          );
        })}
      </div>
      <footer class="splash-foot">
        <span>{hero?.product}</span>
        <strong>{hero?.label}</strong>
        <span class="splash-dots">
          {cards.map((card, i) => (
            <i key={card.key} class={i === current ? 'active' : ''} />
          ))}
        </span>
        <span class="splash-progress"><span /></span>
      </footer>
    </div>
  );
}

export function AuthShell({ locale, onLocale, children }) {
  return (
    <div class="auth-shell">
      <header class="auth-top">
        <strong>DeziZovav</strong>
        <label class="auth-language">
          <Icon name="globe" size={16} />
          <select value={locale} aria-label={account_text(locale, 'language')} onChange={(e) => onLocale(e.currentTarget.value)}>
            {LOCALES.map((l) => (
              <option key={l.code} value={l.code} translate={false}>{l.label}</option>
            ))}
          </select>
        </label>
      </header>
      {children}
    </div>
  );
}

export function CheckingCard({ locale }) {
  return (
    <div class="auth-card compact-auth">
      <small>{account_text(locale, 'accountKicker')}</small>
      <h2>{account_text(locale, 'sessionChecking')}</h2>
    </div>
  );
}

export function LoginCard({ locale, busy, error, onSubmit, onRegister, onForgot }) {
  const remembered = read_stored(STORAGE_KEYS.rememberedIdentifier) ?? '';
  const [identifier, setIdentifier] = useState(remembered);
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(remembered !== '');
  const t = (key) => account_text(locale, key);
  return (
    <form class="auth-card" onSubmit={(e) => {
      e.preventDefault();
      onSubmit(identifier, password, remember);
    }}>
      <small class="auth-kicker">{t('accountKicker')}</small>
      <h2>{t('accountTitle')}</h2>
      <p>{t('accountLead')}</p>
      <label>
        <span>{t('emailLabel')}</span>
        <input type="text" name="username" autocomplete="username" value={identifier}
          onInput={(e) => setIdentifier(e.currentTarget.value)} />
      </label>
      <label>
        <span>{t('passwordLabel')}</span>
        <input type="password" name="password" autocomplete="current-password" value={password}
          onInput={(e) => setPassword(e.currentTarget.value)} />
      </label>
      <label class="auth-remember">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.currentTarget.checked)} />
        <span>{t('rememberAccount')}</span>
      </label>
      {error && <div class="auth-error">{account_error_text(locale, error)}</div>}
      <button type="submit" class="primary" disabled={busy}>{busy ? t('signingIn') : t('signIn')}</button>
      <div class="auth-links">
        <a href="#" onClick={(e) => { e.preventDefault(); onRegister(); }}>{t('register')}</a>
        <a href="#" onClick={(e) => { e.preventDefault(); onForgot(); }}>{t('forgotPassword')}</a>
      </div>
    </form>
  );
}
