// The web view's context menu: the editing items (cut, copy, paste, delete,
// select all) where the click is on editable text or on a selection, nothing
// else anywhere. Navigation (back, forward, stop, reload), link, image and
// media items, input methods and the inspector are dropped, so that a click
// on the page's pictures (the product image) opens no menu at all. A debug
// build keeps the inspector. The items are labelled in the page's language,
// with the labels the page gave (a "menu" message); until it has, they keep
// the web view's own labels, which follow the system's language.
#include <string>
#include <string_view>

#include "platform/desktop/webview_host_gtk.hpp"

namespace dz::platform {
namespace {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

bool kept(WebKitContextMenuItem* item, bool editing) {
  if (webkit_context_menu_item_is_separator(item)) return true;  // tidied below
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
#ifndef NDEBUG
  if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) return true;
#endif
  return editing && is_editing_action(action);
}

// The name the page labels an editing action under (kEditMenuItems).
std::string_view item_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "pasteAsPlainText";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "selectAll";
    default: return {};
  }
}

}  // namespace

std::string without_mnemonics(const std::string& label) {
  std::string out;
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

gboolean Host::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                               gpointer self) {
  const auto& labels = static_cast<Host*>(self)->menu_labels_;
  const bool editing =
      webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  // The list belongs to the menu and changes as items go: walk a copy.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool after_item = false;  // a separator is kept only between two kept items
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!kept(item, editing)) {
      webkit_context_menu_remove(menu, item);
    } else if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || pending_separator) {
        webkit_context_menu_remove(menu, item);
      } else {
        pending_separator = item;
      }
    } else {
      after_item = true;
      pending_separator = nullptr;
    }
  }
  if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
  g_list_free(items);
  // Each editing item that the page labelled gives way to one of the same
  // action with the page's label, in its place.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  guint position = 0;
  for (GList* l = items; l; l = l->next, ++position) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    auto label = labels.find(item_name(action));
    if (webkit_context_menu_item_is_separator(item) || item_name(action).empty() || label == labels.end()) continue;
    const std::string text = without_mnemonics(label->second);
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, text.c_str()),
                               static_cast<gint>(position));
  }
  g_list_free(items);
  // No item left: no menu.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace dz::platform
