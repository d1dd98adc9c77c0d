// The RF pairing subsection of the receiver's settings section.
import { CAPABILITY_RF_PAIRING, has_capability } from '../logic/device_model.js';
import { usb_tx_hint } from '../logic/rf_pairing.js';
import { SelectRow } from './components.jsx';

const SLOT_OPTIONS = [
  [1, 'TX1'],
  [2, 'TX2'],
  [3, 'TX3'],
  [4, 'TX4'],
  [0, '全部 TX'],
];

export function RfPairPanel({ state, derived, pairing, onSlot }) {
  const capable = has_capability(derived.rx_info, CAPABILITY_RF_PAIRING);
  const busy = state.pairing_busy || state.settings_busy || state.busy;
  return (
    <div class="settings-subsection rf-pair">
      <div class="subsection-head">
        <h4>RF 配对</h4>
        <small>{usb_tx_hint(derived.usb_tx.length, state.pair_slot)}</small>
      </div>
      <SelectRow class="rf-pair-select" label="目标槽位" value={state.pair_slot} options={SLOT_OPTIONS}
        disabled={state.pairing_busy} onChange={onSlot} />
      <div class={`rf-pair-status ${state.pair_state}`}>
        <span>状态</span>
        <strong>{state.pair_status}</strong>
        {!capable && <small>当前固件不支持电脑端 RF 配对</small>}
      </div>
      <div class="button-row">
        <button type="button" class="primary" disabled={busy || !capable} onClick={pairing.run_rf_pairing}>开始配对</button>
        <button type="button" disabled={!(derived.rx && (state.pairing_busy || capable))} onClick={pairing.stop_rf_pairing}>
          停止
        </button>
        <button type="button" disabled={busy || !capable} onClick={pairing.clear_rf_pairing}>清除配对记录</button>
      </div>
    </div>
  );
}
