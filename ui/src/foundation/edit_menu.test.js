import { expect, test } from 'vitest';
import { edit_menu_labels } from './edit_menu.js';

test.each([
  ['zh-CN', { cut: '剪切', copy: '复制', paste: '粘贴', pasteAsPlainText: '粘贴为纯文本', delete: '删除', selectAll: '全选' }],
  ['de-DE', { cut: 'Ausschneiden', copy: 'Kopieren', paste: 'Einfügen', pasteAsPlainText: 'Als reinen Text einfügen', delete: 'Löschen', selectAll: 'Alles auswählen' }],
  ['en-US', { cut: 'Cut', copy: 'Copy', paste: 'Paste', pasteAsPlainText: 'Paste as Plain Text', delete: 'Delete', selectAll: 'Select All' }],
])('the edit menu reads in %s', (locale, labels) => {
  expect(edit_menu_labels(locale)).toEqual(labels);
});
