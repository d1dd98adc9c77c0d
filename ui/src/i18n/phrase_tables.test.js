import { describe, expect, test } from 'vitest';
import { PHRASE_TABLES, phrase_map } from './phrase_tables.js';
import { TRANSLATED_LOCALES } from '../../test_support/translation_check.js';
import { say, translate_text } from './translate.js';
import { connection_summary } from '../logic/device_model.js';
import {
  KEYS_OF_ENGLISH_ONLY,
  KEYS_OF_EVERY_LOCALE,
  WHOLE_TEXT_KEYS_OF_ENGLISH_ONLY,
  WHOLE_TEXT_KEYS_OF_EVERY_LOCALE,
} from '../../test_support/translated_keys.fixture.js';

const sorted = (keys) => [...keys].sort();

describe('phrase tables', () => {
  const HAN = /\p{Script=Han}/u;

  test('every locale translates the phrases and whole texts the product started with', () => {
    const first = [...KEYS_OF_EVERY_LOCALE, ...KEYS_OF_ENGLISH_ONLY, ...WHOLE_TEXT_KEYS_OF_EVERY_LOCALE, ...WHOLE_TEXT_KEYS_OF_ENGLISH_ONLY];
    for (const locale of TRANSLATED_LOCALES) {
      const map = phrase_map(locale);
      expect(first.filter((key) => !map.has(key)), locale).toEqual([]);
    }
  });

  // Japanese writes full-width punctuation of its own, so a key of only
  // punctuation needs no Japanese row.
  test.each(TRANSLATED_LOCALES)('%s translates every phrase of the tables', (locale) => {
    const map = phrase_map(locale);
    const missing = [...phrase_map('en-US').keys()].filter((key) => !map.has(key) && (locale !== 'ja-JP' || HAN.test(key)));
    expect(missing).toEqual([]);
  });

  test.each([
    ['首页', 'Home'], ['高级模式', 'Advanced Mode'], ['重新扫描', 'Rescan'], ['可用', 'available'],
    ['Varnel 设备助手', 'Varnel Device Assistant'], ['连接 Varnel 设备后开始', 'Connect Varnel devices to begin'],
    ['DeziZovav设置', 'DeziZovav Settings'], ['当前账号', 'Current account'], ['联网升级（推荐）', 'Online upgrade (recommended)'],
    ['RQ52 固件包', 'RQ52 firmware package'], ['高级模式已开启', 'Advanced mode on'],
  ])('en-US keeps %s as %s', (key, translation) => {
    expect(phrase_map('en-US').get(key)).toBe(translation);
  });

  // Phrases of equal length are replaced in merged order, so that order is
  // part of what the tables define.
  test.each(TRANSLATED_LOCALES)('%s keeps the phrases in the order the tables first name them', (locale) => {
    const keys = [...phrase_map(locale).keys()];
    const shared = new Set(KEYS_OF_EVERY_LOCALE);
    const english = new Set(KEYS_OF_ENGLISH_ONLY);
    expect(keys.filter((key) => shared.has(key))).toEqual(KEYS_OF_EVERY_LOCALE);
    expect(keys.filter((key) => english.has(key))).toEqual(KEYS_OF_ENGLISH_ONLY);
  });

  test('zh-CN has no entries', () => {
    expect(phrase_map('zh-CN').size).toBe(0);
  });

  // Phrases are replaced one after another, so a translation that contained a
  // phrase of the same locale would be translated a second time.
  test.each(TRANSLATED_LOCALES)('no %s translation contains a phrase of its locale', (locale) => {
    const map = phrase_map(locale);
    const clashes = [];
    for (const [key, translation] of map) {
      for (const other of map.keys()) {
        // A phrase that the locale writes as Chinese does (a Japanese "月") is its own translation: replacing it again changes nothing.
        if (map.get(other) !== other && translation.includes(other)) clashes.push(`${key} -> ${translation} contains ${other}`);
      }
    }
    expect(clashes).toEqual([]);
  });

  test('a later table wins for a phrase two tables share', () => {
    const tables_with = PHRASE_TABLES.filter((table) => table.includes('可用'));
    expect(tables_with.length).toBe(2);
    expect(phrase_map('en-US').get('可用')).toBe('available');
  });
});

// Whole sentences as the page shows them, in every locale: texts with a
// count read in their count's form, values stay as they came, job texts
// name the job with a noun.
describe('sentences', () => {
  const L = TRANSLATED_LOCALES;
  test.each([
    ['已连接 2 个设备：RX 0001、TX 0002（TX1）', 'de-DE', 'Verbunden: 2 Geräte · RX 0001、TX 0002（TX1）'],
    ['已连接 21 个设备：RX 0001', 'en-US', 'Connected: 21 devices · RX 0001'],
    ['1 个设备', 'en-US', '1 device'],
    ['2 个设备', 'de-DE', '2 Geräte'],
    ['已就绪 · 检测到 1 个音频输入设备', 'en-US', 'Ready · found 1 audio input device'],
    ['已就绪 · 检测到 21 个音频输入设备', 'en-US', 'Ready · found 21 audio input devices'],
    ['12月17日 纪要 07:48', 'en-US', 'Minutes 12/17 07:48'],
    ['正在通过 COM3 连接设备', 'en-US', 'Connecting to the device through COM3'],
    ['确认 TX1 可升级', 'de-DE', 'Prüfung, ob TX1 aktualisiert werden kann'],
    ['命令 0x1a 在 3 次尝试后无响应: timeout', 'fr-FR', 'Commande 0x1a sans réponse après 3 tentatives : timeout'],
    ['找到 RX 固件 1.2.0', 'de-DE', 'RX-Firmware 1.2.0 gefunden'],
    ['RX 接收器 · 6 可用 / 20 不支持', 'en-US', 'RX receiver · 6 available / 20 not supported'],
    ['20 可用 / 1 不支持', 'es-ES', '20 disponibles / 1 no compatible'],
    ['6 可用 / 20 不支持', 'es-ES', '6 disponibles / 20 no compatibles'],
    ['音频 ready · 数据 ready', 'fr-FR', 'Audio : prêt · Données : prêtes'],
    ['音频 - · 数据 ready', 'es-ES', 'Audio: - · Datos: listos'],
    ['音频 ready · 数据 -', 'de-DE', 'Audio bereit · Daten -'],
    ['不支持', 'en-US', 'Not supported'],
  ])('%s in %s: %s', (text, locale, shown) => {
    expect(translate_text(text, locale)).toBe(shown);
  });

  test.each([
    ['扫描设备中断', ['The device scan was interrupted', 'デバイスのスキャンが中断されました', 'Die Gerätesuche wurde unterbrochen', 'La recherche des appareils a été interrompue', 'La búsqueda de dispositivos se ha interrumpido']],
    ['读取设备树超时，设备可能正忙，请重新连接后重试', [
      'Reading the device tree timed out. The device may be busy; reconnect and try again.',
      'デバイスツリーの読み取りがタイムアウトしました。デバイスが使用中の可能性があります。再接続してからもう一度お試しください。',
      'Das Lesen des Gerätebaums hat das Zeitlimit überschritten. Das Gerät ist möglicherweise beschäftigt; verbinden Sie es erneut und versuchen Sie es noch einmal.',
      "La lecture de l'arborescence des appareils a expiré. L'appareil est peut-être occupé ; reconnectez-le et réessayez.",
      'La lectura del árbol de dispositivos ha agotado el tiempo de espera. Puede que el dispositivo esté ocupado; vuelva a conectarlo e inténtelo de nuevo.',
    ]],
    ['TX1 设置', ['TX1 settings', 'TX1 の設定', 'TX1-Einstellungen', 'Paramètres du TX1', 'Ajustes del TX1']],
    ['3 个设备已连接', ['3 devices connected', '3 台のデバイスが接続済み', '3 Geräte verbunden', '3 appareils connectés', '3 dispositivos conectados']],
    ['1 个设备已连接', ['1 device connected', '1 台のデバイスが接続済み', '1 Gerät verbunden', '1 appareil connecté', '1 dispositivo conectado']],
    ['1 条', ['1 record', '1 件', '1 Eintrag', '1 élément', '1 registro']],
    ['2 条', ['2 records', '2 件', '2 Einträge', '2 éléments', '2 registros']],
    ['完成 1 步', ['Completed 1 step', '1 ステップ完了', '1 Schritt abgeschlossen', '1 étape terminée', '1 paso completado']],
    ['3月5日 10:21', ['03/05 10:21', '3月5日 10:21', '05.03. 10:21', '05/03 10:21', '05/03 10:21']],
    ['12月17日 会议纪要 10:21', ['Meeting minutes 12/17 10:21', '12月17日 会議の議事録 10:21', 'Besprechungsprotokoll vom 17.12., 10:21', 'Compte rendu de réunion du 17/12, 10:21', 'Acta de reunión del 17/12, 10:21']],
    ['退出', ['Sign out', 'サインアウト', 'Abmelden', 'Se déconnecter', 'Cerrar sesión']],
    ['退出登录请求失败', ['The sign-out request failed', 'サインアウト要求に失敗しました', 'Abmeldeanfrage fehlgeschlagen', 'Échec de la demande de déconnexion', 'Error en la solicitud de cierre de sesión']],
  ])('%s reads in every locale', (text, sentences) => {
    expect(L.map((locale) => translate_text(text, locale))).toEqual(sentences);
  });

  // The toolbar is built in the locale: its joins are the locale's, the names
  // the devices report are shown as they came.
  test('the toolbar names the devices with the locale\'s joins', () => {
    const devices = [
      { id: 'rx', source: 'RX USB', serial: 'A0001', physicalId: 'p1', product: 'RQ52 无线接收器（会议室设备）' },
      { id: 'box', source: 'BOX USB', serial: 'B0002', physicalId: 'p2' },
    ];
    const shown = L.map((locale) => connection_summary(devices, {}, {}, null, locale));
    expect(shown[0]).toMatch(/^Connected: 2 devices · RX \S+, BOX \S+$/);
    expect(shown[2]).toMatch(/^Verbunden: 2 Geräte · RX \S+, BOX \S+$/);
    expect(connection_summary([devices[0]], {}, {}, null, 'fr-FR')).toBe('RQ52 无线接收器（会议室设备） · Récepteur RX');
    expect(say('de-DE', '{label}（{slot}）', { label: 'TX 0002', slot: 'TX1' })).toBe('TX 0002 (TX1)');
  });
});
