// Display components the device pages share, and the settings controls.
// Texts from devices and servers are always rendered as text.
import { useRef, useState } from 'preact/hooks';
import { DISABLED_TOOLTIP } from '../logic/settings_targets.js';
import { avatar_letter, avatar_name, avatar_url } from '../logic/shell_texts.js';
import { Icon } from './icons.jsx';

/** A tile of one fact; `detail_data` when its detail is data (a product name), drawn as it came. */
export function StatusTile({ icon, title, value, detail, good, detail_data = false }) {
  return (
    <div class="status-tile">
      <Icon name={icon} size={19} />
      <div class="status-tile-body">
        <small>{title}</small>
        <strong class="status-tile-value">{value}</strong>
        <p translate={!detail_data}>{detail}</p>
      </div>
      {good && <Icon name="check_circle" size={18} />}
    </div>
  );
}

/** A label and its value; `data` when the value is data (a version, a name, a path), drawn as it came. */
export function InfoRow({ label, value, data = false }) {
  return (
    <div class="info-row">
      <span class="info-row-label">{label}</span>
      <strong translate={!data}>{value}</strong>
    </div>
  );
}

export function EmptyState({ title, text }) {
  return (
    <div class="empty-state">
      <Icon name="cable" size={34} />
      <strong>{title}</strong>
      <p>{text}</p>
    </div>
  );
}

function row_props(base, disabled) {
  return { class: disabled ? `${base} disabled` : base, title: disabled ? DISABLED_TOOLTIP : undefined };
}

export function ToggleRow({ label, value, disabled, onChange }) {
  return (
    <div {...row_props('toggle-row', disabled)}>
      <span>{label}</span>
      <button type="button" class={value ? 'switch on' : 'switch'} role="switch" aria-checked={Boolean(value)}
        aria-label={label} disabled={disabled} onClick={() => onChange(!value)}>
        <span class="switch-knob" />
      </button>
    </div>
  );
}

/**
 * The value is written when the slider is let go (its change event), never
 * while it moves. The dragged value is shown only until that write has ended:
 * `onChange` may return a promise, and once it settles the row shows `value`
 * again, which is the device's value after the write's read-back, whether the
 * device took the new value, refused it or kept the old one.
 */
export function RangeRow({ label, value, min, max, disabled, suffix = '', onChange }) {
  const [dragged, setDragged] = useState(null);
  const writes = useRef(0);
  const shown = dragged ?? value;
  const release = (v) => {
    writes.current += 1;
    const mine = writes.current;
    setDragged(v);
    const done = () => {
      if (writes.current === mine) setDragged(null);
    };
    Promise.resolve(onChange(v)).then(done, done);
  };
  return (
    <div {...row_props('range-row', disabled)}>
      <span>{label}</span>
      <input type="range" min={min} max={max} step={1} value={shown} disabled={disabled} aria-label={label}
        onInput={(e) => setDragged(Number(e.currentTarget.value))}
        onChange={(e) => release(Number(e.currentTarget.value))} />
      <b>{`${shown}${suffix}`}</b>
    </div>
  );
}

export function SelectRow({ label, value, options, disabled, onChange, class: extra }) {
  const base = extra ? `select-row ${extra}` : 'select-row';
  return (
    <div {...row_props(base, disabled)}>
      <span>{label}</span>
      <select value={String(value)} disabled={disabled} aria-label={label}
        onChange={(e) => onChange(Number(e.currentTarget.value))}>
        {options.map(([v, text]) => (
          <option key={v} value={String(v)}>{text}</option>
        ))}
      </select>
    </div>
  );
}

export function HelpItem({ icon, title, text }) {
  return (
    <div class="help-item">
      <Icon name={icon} size={20} />
      <div>
        <strong>{title}</strong>
        <p>{text}</p>
      </div>
    </div>
  );
}

/** The user's picture when its address is usable and it loads; else the first letter of the name. */
export function UserAvatar({ user, apiBase }) {
  const name = avatar_name(user);
  const url = avatar_url(user, apiBase);
  const [failed, setFailed] = useState(null);
  const show_image = url && failed !== url;
  return (
    <span class="user-avatar" title={name} translate={false}>
      {show_image ? (
        <img src={url} alt={name} referrerpolicy="no-referrer" onError={() => setFailed(url)} />
      ) : (
        <span class="user-avatar-letter">{avatar_letter(name)}</span>
      )}
    </span>
  );
}
