#pragma once
// The language GTK draws a native dialog's own words in (its places, column
// heads, menus and dates): the page's, while the dialog is open. GTK takes
// those words from gettext, which reads the LANGUAGE variable at each look-up,
// so the variable holds the page's language from the dialog's start to its
// answer and the system's again after. That works wherever messages are not
// in the "C" locale, which gettext keeps untranslated whatever LANGUAGE says.
#include <string>
#include <string_view>

namespace dz::platform {

// The LANGUAGE value of a page locale code: "de-DE" gives "de_DE:de",
// "zh-CN" "zh_CN:zh"; a text that is no such code (two or three letters,
// then "-" or "_" and two letters, or the letters alone) gives an empty text.
std::string gettext_language(std::string_view page_locale);

// Puts LANGUAGE into the environment when it is not there (empty, which
// gettext reads as unset). Called once at the start, before other threads
// run: a later change then replaces the variable's value in place, which a
// thread reading the environment at that moment survives, where adding a
// variable would move the environment under it.
void keep_language_variable();

// While at least one dialog is open, LANGUAGE holds the language of the page
// that opened the last of them (left as it is for a code that does not
// read); the last one's end puts the system's value back. Main thread only.
void enter_dialog_language(std::string_view page_locale);
void leave_dialog_language();

}  // namespace dz::platform
