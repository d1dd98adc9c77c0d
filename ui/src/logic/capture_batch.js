// The capture batch manifest of the screen capture page: a JSON array of
// capture, gesture, tap and wait steps, checked and clamped.

export const DEFAULT_CAPTURE_MANIFEST = Object.freeze([
  { type: 'capture', label: 'home' },
  { type: 'gesture', gesture: 'right', waitMs: 250 },
  { type: 'capture', label: 'after_right' },
]);

export function default_manifest_text() {
  return JSON.stringify(DEFAULT_CAPTURE_MANIFEST, null, 2);
}

const GESTURES = ['up', 'down', 'left', 'right', 'back'];

const is_number = (v) => typeof v === 'number' && Number.isFinite(v);

/** A wait value: the default when it is not a finite number, else rounded and clamped to 0-5000. */
export function clamp_wait(value, fallback = 250) {
  if (!is_number(value)) return fallback;
  return Math.min(5000, Math.max(0, Math.round(value)));
}

const clamp_coordinate = (v) => Math.min(320, Math.max(0, Math.round(v)));

/** Steps, or { error } with the text to log. */
export function parse_capture_batch(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
  if (!Array.isArray(parsed)) return { error: '批量清单必须是数组' };
  const steps = [];
  for (let k = 0; k < parsed.length; k += 1) {
    const i = k + 1;
    const item = parsed[k];
    if (item === null || typeof item !== 'object' || Array.isArray(item)) return { error: `第 ${i} 步无效` };
    switch (item.type) {
      case 'capture':
        steps.push(typeof item.label === 'string' ? { type: 'capture', label: item.label } : { type: 'capture' });
        break;
      case 'gesture':
        if (!GESTURES.includes(item.gesture)) return { error: `第 ${i} 步 gesture 无效` };
        steps.push({ type: 'gesture', gesture: item.gesture, waitMs: clamp_wait(item.waitMs) });
        break;
      case 'tap':
        if (!is_number(item.x)) return { error: `第 ${i} 步 tap x 无效` };
        if (!is_number(item.y)) return { error: `第 ${i} 步 tap y 无效` };
        steps.push({ type: 'tap', x: clamp_coordinate(item.x), y: clamp_coordinate(item.y), waitMs: clamp_wait(item.waitMs) });
        break;
      case 'wait':
        steps.push({ type: 'wait', ms: clamp_wait(item.ms, 300) });
        break;
      default:
        return { error: `第 ${i} 步 type 无效` };
    }
  }
  return { steps };
}
