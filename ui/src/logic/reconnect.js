// Finding a device again after it restarted: the same serial, else the same
// vendor id, product id and source; and the test that a found device is the
// receiver that relays for the transmitters being confirmed.
import { device_kind, select_device } from './device_model.js';

function has_serial(device) {
  return device?.serial !== null && device?.serial !== undefined && device.serial !== '';
}

export function same_serial(device, reference) {
  return has_serial(reference) && device.serial === reference.serial;
}

export function same_ids(device, reference) {
  return device.vid === reference.vid && device.pid === reference.pid && device.source === reference.source;
}

/** The device of the list with the reference's serial, else with its vid, pid and source. */
export function find_same_device(list, reference) {
  if (!reference) return null;
  return (list ?? []).find((d) => same_serial(d, reference)) ?? (list ?? []).find((d) => same_ids(d, reference)) ?? null;
}

/**
 * The reference device in a fresh grouped list. With requireSameKind only
 * devices of its kind are candidates and the first one is the last resort;
 * otherwise the page's usual selection rule picks among all.
 */
export function match_reconnected_device(list, reference, { requireSameKind = false, selected_id = '' } = {}) {
  if (!reference) return null;
  const kind = device_kind(reference);
  const candidates = requireSameKind ? (list ?? []).filter((d) => device_kind(d) === kind) : list ?? [];
  if (candidates.length === 0) return null;
  const same = find_same_device(candidates, reference);
  if (same) return same;
  return requireSameKind ? candidates[0] : select_device(candidates, selected_id, reference);
}

/** An RX with the reference's serial, else with its vid, pid and source, else the first RX. */
export function find_rx_gateway(list, reference) {
  const receivers = (list ?? []).filter((d) => device_kind(d) === 'rx');
  return find_same_device(receivers, reference) ?? receivers[0] ?? null;
}

/** A found device is the same receiver: an RX with the reference's serial, or its vid, pid and source. */
export function is_rx_gateway(found, reference) {
  if (!found || !reference || device_kind(found) !== 'rx') return false;
  return same_serial(found, reference) || same_ids(found, reference);
}
