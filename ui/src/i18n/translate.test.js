import { describe, expect, test } from 'vitest';
import { translate_page, translate_text } from './translate.js';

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
    expect(translate_text('AI 纪要已导出', 'en-US')).toBe('AI 纪要已导出');
  });

  test('other locales translate only the shared phrases', () => {
    expect(translate_text('高级模式已开启', 'de-DE')).toBe('Erweiterter Modus已开启');
  });
});

function shell(html) {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
}

describe('translate_page', () => {
  test('translates text nodes, titles and placeholders only', () => {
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
    expect(root.querySelector('input').getAttribute('aria-label')).toBe('设置');
    expect(root.querySelector('img').getAttribute('alt')).toBe('设置');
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
    expect(root.querySelector('p').textContent).toBe('Settings 与 Help<img src=x onerror=alert(1)> Settings');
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
