// The home page: the product picture and one card per connected device.
import {
  device_display_name,
  device_hero_label,
  device_kind_label,
  device_render,
  device_version_text,
} from '../logic/device_model.js';
import { EmptyState } from './components.jsx';
import { Icon } from './icons.jsx';

export function ProductHero({ device, connectedCount }) {
  const heading =
    connectedCount > 1
      ? `${connectedCount} 个设备已连接`
      : device
        ? null
        : '连接 Varnel 设备后开始';
  return (
    <section class="product-hero">
      <div class="product-hero-copy">
        <small class="eyebrow">Varnel 设备助手</small>
        <h2>
          {heading ?? (
            <>
              <span>{device_hero_label(device)}</span> <span>已连接</span>
            </>
          )}
        </h2>
        <p>{device ? '选择设备卡片后，可以查看状态、调整设备设置或升级固件。' : '请连接 Varnel 设备，DeziZovav 会自动识别设备。'}</p>
      </div>
      <div class="product-visual">
        <img src={device_render(device)} alt={device_hero_label(device)} draggable={false}
          onContextMenu={(e) => e.preventDefault()} onDragStart={(e) => e.preventDefault()} />
      </div>
    </section>
  );
}

export function HomeDeviceCard({ device, active, disabled, deviceInfo, onSelect }) {
  const version = device_version_text(deviceInfo) ?? '版本待读取';
  const sn = deviceInfo?.sn || device.serial || 'N/A';
  return (
    <button type="button" class={active ? 'home-device-card active' : 'home-device-card'} disabled={disabled}
      onClick={onSelect}>
      <Icon name="chip" size={20} />
      <span class="home-device-card-lines">
        {/* The product name, version and serial number are the device's own. */}
        <strong translate={!(device.product?.trim())}>{device_display_name(device)}</strong>
        <span>
          <span>{device_kind_label(device)}</span>
          {' · '}
          <span translate={!(device_version_text(deviceInfo))}>{version}</span>
        </span>
        <span>{`SN：${sn}`}</span>
      </span>
      {active && <Icon name="check_circle" size={18} />}
    </button>
  );
}

// "{n} 个设备", read in the form its count takes ("1 device", "2 devices").
function device_count(count) {
  if (count === 0) return '等待连接';
  return `${count} 个设备`;
}

export function HomePage({ physical, selected, info_cache, upgrade_busy, onSelect }) {
  return (
    <div class="home-grid">
      <ProductHero device={selected} connectedCount={physical.length} />
      <section class="panel home-device-panel">
        <div class="panel-head">
          <h3>已连接设备</h3>
          <span>{device_count(physical.length)}</span>
        </div>
        {physical.length === 0 ? (
          <EmptyState title="未发现设备" text="请连接 Varnel 设备，然后点击重新扫描。" />
        ) : (
          <div class="home-device-cards">
            {physical.map((device) => (
              <HomeDeviceCard key={device.id} device={device} active={selected?.id === device.id}
                disabled={upgrade_busy} deviceInfo={info_cache[device.id]} onSelect={() => onSelect(device)} />
            ))}
          </div>
        )}
      </section>
    </div>
  );
}
