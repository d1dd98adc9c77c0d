import { describe, expect, test } from 'vitest';
import { own_title, translate_changes, translate_dialog_options, translate_page, translate_text } from './translate.js';
import { TRANSLATED_LOCALES } from '../../test_support/translation_check.js';

describe('translate_text', () => {
  test.each([
    ['首页', 'en-US', 'Home'],
    ['高级模式', 'en-US', 'Advanced Mode'],
    ['重新扫描', 'en-US', 'Rescan'],
    ['DeziZovav设置', 'en-US', 'DeziZovav Settings'],
    ['联网升级（推荐）', 'en-US', 'Online upgrade (recommended)'],
    ['RQ52 固件包', 'en-US', 'RQ52 firmware package'],
    ['连接 Varnel 设备后开始', 'en-US', 'Connect Varnel devices to begin'],
    ['取消', 'de-DE', 'Abbrechen'],
    ['首页', 'ja-JP', 'ホーム'],
  ])('%s in %s -> %s', (text, locale, translated) => {
    expect(translate_text(text, locale)).toBe(translated);
  });

  test('a longer phrase is replaced before the shorter phrases inside it', () => {
    expect(translate_text('高级模式已开启', 'en-US')).toBe('Advanced mode on');
    expect(translate_text('code=未知，name=未知', 'en-US')).toBe('code=unknown, name=unknown');
  });

  test('a text without its own entry is translated piece by piece', () => {
    expect(translate_text('已切换到高级模式', 'en-US')).toBe('已切换到Advanced Mode');
    expect(translate_text('3 个设备 · 已连接', 'fr-FR')).toBe('3 appareils · connecté');
  });

  test('the source language, blank texts and unknown text stay as they are', () => {
    expect(translate_text('高级模式已开启', 'zh-CN')).toBe('高级模式已开启');
    expect(translate_text('   ', 'en-US')).toBe('   ');
    expect(translate_text('', 'en-US')).toBe('');
    expect(translate_text('今天天气很好', 'en-US')).toBe('今天天气很好');
  });

  // Texts whose short phrases would not read on their own carry an entry of
  // their own, in every locale.
  test.each([
    ['2 个设备已连接', ['2 devices connected', '2 台のデバイスが接続済み', '2 Geräte verbunden', '2 appareils connectés', '2 dispositivos conectados']],
    // The value in the slot stays as the device reported it.
    ['已连接 2 个设备：RQ52 无线接收器（会议室设备）', ['Connected: 2 devices · RQ52 无线接收器（会议室设备）', '接続済み：2 台のデバイス · RQ52 无线接收器（会议室设备）', 'Verbunden: 2 Geräte · RQ52 无线接收器（会议室设备）', 'Connectés : 2 appareils · RQ52 无线接收器（会议室设备）', 'Conectados: 2 dispositivos · RQ52 无线接收器（会议室设备）']],
    ['升级目标', ['Upgrade target', 'アップグレード対象', 'Aktualisierungsziel', 'Cible de la mise à jour', 'Destino de la actualización']],
    ['当前设备不支持该 RF 配对目标', [
      'The current device does not support this RF pairing target',
      '現在のデバイスはこの RF ペアリング対象に対応していません',
      'Das aktuelle Gerät unterstützt dieses RF-Kopplungsziel nicht',
      "L'appareil actuel ne prend pas en charge cette cible d'appairage RF",
      'El dispositivo actual no admite este destino de emparejamiento RF',
    ]],
    ['安装流程已启动，DeziZovav 将退出并安装新版', [
      'Installation started; DeziZovav will quit and install the new version',
      'インストールを開始しました。DeziZovav を終了して新しいバージョンをインストールします',
      'Installation gestartet; DeziZovav wird beendet und installiert die neue Version',
      'Installation lancée ; DeziZovav va se fermer et installer la nouvelle version',
      'Instalación iniciada; DeziZovav se cerrará e instalará la nueva versión',
    ]],
    ['保持串口连接，不要关闭软件。', [
      'Keep the serial connection and do not close the software.',
      'シリアル接続を維持し、ソフトウェアを閉じないでください。',
      'Serielle Verbindung halten und die Software nicht schließen.',
      'Gardez la connexion série et ne fermez pas le logiciel.',
      'Mantenga la conexión serie y no cierre el software.',
    ]],
  ])('%s reads as a sentence in every locale', (text, sentences) => {
    expect(TRANSLATED_LOCALES.map((locale) => translate_text(text, locale))).toEqual(sentences);
  });

  test('short phrases keep their own meaning where they stand alone', () => {
    expect(['退出', '关闭', '目标'].map((text) => translate_text(text, 'en-US'))).toEqual(['Sign out', 'Off', 'Target']);
  });

  test('every locale translates a whole text by its own entry', () => {
    expect(translate_text('高级模式已开启', 'de-DE')).toBe('Erweiterter Modus aktiv');
  });
});

function shell(html) {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
}

describe('translate_page', () => {
  test('translates text nodes, titles, placeholders and accessible names, not option values', () => {
    const root = shell(
      '<h1 title="设置">首页</h1>' +
        '<input placeholder="输入 16 字节以内 SN" aria-label="设置">' +
        '<img alt="设置">' +
        '<select><option value="设置">设置</option></select>',
    );
    translate_page(root, 'en-US');
    expect(root.querySelector('h1').textContent).toBe('Home');
    expect(root.querySelector('h1').getAttribute('title')).toBe('Settings');
    expect(root.querySelector('input').getAttribute('placeholder')).toBe('Enter an SN of up to 16 bytes');
    expect(root.querySelector('input').getAttribute('aria-label')).toBe('Settings');
    expect(root.querySelector('img').getAttribute('alt')).toBe('Settings');
    expect(root.querySelector('option').value).toBe('设置');
    expect(root.querySelector('option').textContent).toBe('Settings');
  });

  test('keeps the element structure and never turns text into markup', () => {
    const root = shell('<p><b>设置</b> 与 <i>帮助</i></p>');
    // A device or server text that looks like markup, drawn as text.
    root.querySelector('p').appendChild(document.createTextNode('<img src=x onerror=alert(1)> 设置'));
    const bold = root.querySelector('b');
    translate_page(root, 'en-US');
    expect(root.querySelector('b')).toBe(bold);
    expect(root.querySelector('img')).toBeNull();
    expect(root.querySelector('p').textContent).toBe('Settings 与 Help<img src=x onerror=alert(1)> settings');
  });

  // The home page's hero draws the device name and its state as two text
  // nodes of one heading.
  test.each([
    ['en-US', 'TX transmitter connected'],
    ['ja-JP', 'TX トランスミッター 接続済み'],
    ['de-DE', 'TX-Sender verbunden'],
    ['fr-FR', 'Émetteur TX connecté'],
    ['es-ES', 'Transmisor TX conectado'],
  ])('a device name and its state read as one heading in %s', (locale, heading) => {
    const root = shell('<h2><span>TX 发射器</span> <span>已连接</span></h2>');
    translate_page(root, locale);
    expect(root.querySelector('h2').textContent).toBe(heading);
  });

  test('an accessible name drawn anew after a change of locale is translated from its new text', () => {
    const root = shell('<button aria-label="关闭 DeziZovav 设置">×</button>');
    const button = root.querySelector('button');
    translate_page(root, 'en-US');
    expect(button.getAttribute('aria-label')).toBe('Close DeziZovav Settings');
    translate_page(root, 'de-DE');
    expect(button.getAttribute('aria-label')).toBe('DeziZovav-Einstellungen schließen');
    button.setAttribute('aria-label', '设置');
    translate_page(root, 'de-DE');
    expect(button.getAttribute('aria-label')).toBe(translate_text('设置', 'de-DE'));
  });

  test('changes nothing in zh-CN or without a shell', () => {
    const html = '<h1 title="设置">首页</h1><input placeholder="设置">';
    const root = shell(html);
    const text = root.querySelector('h1').firstChild;
    translate_page(root, 'zh-CN');
    expect(root.innerHTML).toBe(html);
    expect(root.querySelector('h1').firstChild).toBe(text);
    expect(() => translate_page(null, 'en-US')).not.toThrow();
  });
});

// Values as users, devices and files wrote them, each holding the page's own words.
const TITLE = '设备升级会议 固件 确认';
const PRODUCT = 'RQ52 无线接收器（会议室设备）';
const FILE = '固件升级包_v1.2.bin';

describe('values', () => {
  test.each(TRANSLATED_LOCALES)('an element marked translate="no" keeps its text and attributes in %s', (locale) => {
    const root = shell(
      `<p>设置</p><strong translate="no" title="${PRODUCT}">${PRODUCT}</strong>` +
        `<div translate="no"><p>${TITLE}</p><span aria-label="${FILE}">${FILE}</span></div>`,
    );
    translate_page(root, locale);
    expect(root.querySelector('p').textContent).toBe(translate_text('设置', locale));
    expect([...root.querySelectorAll('[translate="no"]')].map((el) => el.textContent)).toEqual([PRODUCT, TITLE + FILE]);
    expect(root.querySelector('strong').title).toBe(PRODUCT);
    expect(root.querySelector('span').getAttribute('aria-label')).toBe(FILE);
  });

  test.each([
    ['已选择固件文件：/home/u/固件升级包_v1.2.bin', 'de-DE', 'Firmware-Datei gewählt: /home/u/固件升级包_v1.2.bin'],
    ['AI 纪要已删除：设备升级会议 固件 确认', 'fr-FR', 'Compte rendu IA supprimé : 设备升级会议 固件 确认'],
    ['打开或读取固件文件失败：拒绝访问。', 'en-US', 'Could not open or read the firmware file: 拒绝访问。'],
    // A back end's own text inside the page's sentence reads in the locale too.
    ['固件下载失败：固件校验失败，请重新下载或联系售后', 'en-US', 'Firmware download failed: Firmware verification failed. Download it again or contact support.'],
    ['RQ52 无线接收器（会议室设备） / USB 直连', 'en-US', 'RQ52 无线接收器（会议室设备） / USB direct'],
  ])('a text built around a value reads by its template, the value as it came: %s in %s', (text, locale, shown) => {
    expect(translate_text(text, locale)).toBe(shown);
  });

  test('a title the program made reads in the locale, a typed one as typed', () => {
    expect(own_title('12月17日 纪要 10:21', 'en-US')).toBe('Minutes 12/17 10:21');
    expect(own_title('3月15日 会议纪要 09:05', 'de-DE')).toBe('Besprechungsprotokoll vom 15.03., 09:05');
    expect(own_title(TITLE, 'de-DE')).toBe(TITLE);
    expect(own_title('12月17日 纪要 10:21 改', 'en-US')).toBe('12月17日 纪要 10:21 改');
  });
});

describe('translate_changes', () => {
  test('translates what the records name and nothing else', () => {
    const root = shell('<p>首页</p><p>设置</p><p translate="no"><b>帮助</b></p>');
    const [changed, untouched, value] = root.querySelectorAll('p');
    const added = document.createElement('span');
    added.textContent = '取消';
    root.appendChild(added);
    value.querySelector('b').appendChild(document.createTextNode('高级模式'));
    translate_changes(root, [
      { type: 'characterData', target: changed.firstChild },
      { type: 'childList', addedNodes: [added] },
      { type: 'childList', addedNodes: [value.querySelector('b').lastChild] },
    ], 'en-US');
    expect([changed.textContent, untouched.textContent, added.textContent, value.textContent]).toEqual(['Home', '设置', 'Cancel', '帮助高级模式']);
  });
});

describe('translate_dialog_options', () => {
  test('a message around a value is translated as its template, the value as typed', () => {
    const message = { template: '删除「{title}」？本地录音与纪要会一并删除。', values: { title: TITLE } };
    expect(translate_dialog_options({ title: '删除纪要', message }, 'de-DE')).toEqual({
      title: 'Protokoll löschen',
      message: `„${TITLE}“ löschen? Die lokale Aufnahme und das Protokoll werden ebenfalls gelöscht.`,
    });
    expect(translate_dialog_options({ message }, 'zh-CN').message).toBe(`删除「${TITLE}」？本地录音与纪要会一并删除。`);
  });

  const request = {
    title: '选择 RQ52 固件文件',
    multiple: false,
    defaultPath: '/固件/rx.fw',
    filters: [
      { name: 'RQ52 固件包', extensions: ['rq52fw'] },
      { name: 'Audio', extensions: ['wav'] },
    ],
  };

  test('translates the title and the filter names, never paths or extensions', () => {
    const out = translate_dialog_options(request, 'en-US');
    expect(out.title).toBe(translate_text('选择 RQ52 固件文件', 'en-US'));
    expect(out.title).not.toBe(request.title);
    expect(out.filters).toEqual([
      { name: 'RQ52 firmware package', extensions: ['rq52fw'] },
      { name: 'Audio', extensions: ['wav'] },
    ]);
    expect(out.defaultPath).toBe('/固件/rx.fw');
    expect(out.multiple).toBe(false);
    expect(request.filters[0].name).toBe('RQ52 固件包');
  });

  test('translates the message and the button labels of a confirmation', () => {
    const out = translate_dialog_options({ title: '设置', message: '首页', okLabel: '确定', cancelLabel: '取消' }, 'de-DE');
    expect(out).toEqual({
      title: translate_text('设置', 'de-DE'),
      message: translate_text('首页', 'de-DE'),
      okLabel: 'OK',
      cancelLabel: 'Abbrechen',
    });
  });

  test('leaves zh-CN requests and absent fields as they are', () => {
    expect(translate_dialog_options(request, 'zh-CN')).toBe(request);
    expect(translate_dialog_options({ filters: [] }, 'en-US')).toEqual({ filters: [] });
  });
});
