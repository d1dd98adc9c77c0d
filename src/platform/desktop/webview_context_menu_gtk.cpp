// The web view's context menu: the editing items (cut, copy, paste, delete,
// select all) where the click is on editable text or on a selection, nothing
// else anywhere. Navigation (back, forward, stop, reload), link, image and
// media items, input methods and the inspector are dropped, so that a click
// on the page's pictures (the product image) opens no menu at all. A debug
// build keeps the inspector.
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

}  // namespace

gboolean Host::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                               gpointer) {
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
  // No item left: no menu.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace dz::platform
