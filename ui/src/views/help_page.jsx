// The help page opened from the settings popover.
import { HelpItem } from './components.jsx';

const ITEMS = [
  ['cable', '连接设备', '使用 USB 数据线连接 Varnel 设备，连接后点击重新扫描。'],
  ['upgrade', '联网升级', '推荐使用联网升级，软件会在线获取匹配固件并校验文件完整性。'],
  ['folder', '本地升级', '离线或售后指导时使用本地升级，RX/TX 选择单个 .fw 文件，充电盒选择 .ufw。'],
  ['wrench', '失败恢复', '如果升级失败，请重新插拔设备后重试。多次失败时导出诊断信息并联系售后。'],
];

export function HelpPage({ log_dir, onOpenLogFolder }) {
  return (
    <section class="panel wide help-page">
      <h3>使用帮助</h3>
      {ITEMS.map(([icon, title, text]) => (
        <HelpItem key={title} icon={icon} title={title} text={text} />
      ))}
      <div class="button-row">
        <button type="button" onClick={onOpenLogFolder}>打开日志文件夹</button>
        <code translate={false}>{log_dir || '%LOCALAPPDATA%\\DeziZovav\\logs'}</code>
      </div>
    </section>
  );
}
