// The labels of the context menu's editing items. The host draws that menu
// itself; the page gives it these labels in its own language, so that a page
// in German on a Chinese system does not show Chinese items.
import { translate_text } from '../i18n/translate.js';

/** The items by the names the host knows them under, with their Chinese texts. */
export const EDIT_MENU_TEXTS = Object.freeze({
  cut: '剪切',
  copy: '复制',
  paste: '粘贴',
  pasteAsPlainText: '粘贴为纯文本',
  delete: '删除',
  selectAll: '全选',
});

/** The labels in `locale`, by item name. */
export function edit_menu_labels(locale) {
  return Object.fromEntries(Object.entries(EDIT_MENU_TEXTS).map(([item, text]) => [item, translate_text(text, locale)]));
}
