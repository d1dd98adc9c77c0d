// Texts of the shell that are pure functions: the popover's version text and
// the avatar's name, image address and fallback letter.

/** "App V0.1.99"; a version that starts with V or v keeps it; "N/A" when blank; "读取中" while unknown. */
export function app_version_text(version) {
  if (version === null || version === undefined) return '读取中';
  const text = String(version).trim();
  if (text === '') return 'N/A';
  return /^[Vv]/.test(text) ? `App ${text}` : `App V${text}`;
}

export function avatar_name(user) {
  return user?.name || user?.identifier || 'User';
}

const AVATAR_FIELDS = ['avatarUrl', 'avatar_url', 'avatar', 'picture', 'photoUrl', 'photo_url'];
const AVATAR_SCHEMES = new Set(['http:', 'https:', 'data:', 'blob:']);

/** The first non-blank avatar field, resolved against the API base; none unless http, https, data or blob. */
export function avatar_url(user, api_base) {
  const raw = AVATAR_FIELDS.map((field) => user?.[field]).find((v) => typeof v === 'string' && v.trim() !== '');
  if (!raw) return null;
  let url;
  try {
    url = api_base ? new URL(raw.trim(), api_base) : new URL(raw.trim());
  } catch {
    return null;
  }
  return AVATAR_SCHEMES.has(url.protocol) ? url.href : null;
}

export function avatar_letter(name) {
  const trimmed = String(name ?? '').trim();
  return trimmed === '' ? 'V' : [...trimmed][0].toUpperCase();
}
