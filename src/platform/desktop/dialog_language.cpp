#include "platform/desktop/dialog_language.hpp"

#include <libintl.h>

#include <cstdlib>

namespace dz::platform {
namespace {

bool letters(std::string_view text, size_t min, size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

void set_language(const std::string& value) {
  setenv("LANGUAGE", value.c_str(), 1);
  // gettext keeps the translations it has looked up per message locale, not
  // per LANGUAGE; naming the current domain again tells it they are stale.
  if (const char* domain = textdomain(nullptr)) textdomain(std::string(domain).c_str());
}

// The main thread's dialogs that are open, and the value LANGUAGE had before the first.
int open_dialogs = 0;
std::string system_language;

}  // namespace

std::string gettext_language(std::string_view page_locale) {
  const size_t cut = page_locale.find_first_of("-_");
  const std::string_view language = page_locale.substr(0, cut);
  if (!letters(language, 2, 3)) return {};
  if (cut == std::string_view::npos) return lower(language);
  const std::string_view region = page_locale.substr(cut + 1);
  if (!letters(region, 2, 2)) return {};
  return lower(language) + "_" + upper(region) + ":" + lower(language);
}

void keep_language_variable() { setenv("LANGUAGE", "", /*overwrite=*/0); }

void enter_dialog_language(std::string_view page_locale) {
  if (open_dialogs++ == 0) {
    const char* value = std::getenv("LANGUAGE");
    system_language = value ? value : "";
  }
  if (std::string language = gettext_language(page_locale); !language.empty()) set_language(language);
}

void leave_dialog_language() {
  if (open_dialogs == 0 || --open_dialogs > 0) return;
  set_language(system_language);
}

}  // namespace dz::platform
