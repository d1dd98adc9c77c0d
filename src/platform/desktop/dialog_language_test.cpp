#include "platform/desktop/dialog_language.hpp"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace dz::platform {
namespace {

TEST(DialogLanguage, PageLocaleCodesBecomeGettextLanguages) {
  const std::pair<const char*, const char*> cases[] = {
      {"de-DE", "de_DE:de"}, {"zh-CN", "zh_CN:zh"}, {"en-US", "en_US:en"}, {"ja_jp", "ja_JP:ja"},
      {"fr", "fr"},          {"ast-ES", "ast_ES:ast"},
      // Nothing that is no locale code reaches the environment.
      {"", ""}, {"de-", ""}, {"d", ""}, {"de-DEU", ""}, {"de-D1", ""}, {"de:fr", ""}, {"../de", ""}, {"de DE", ""},
      {"deutsch", ""}, {"de-DE:C", ""}};
  for (const auto& [code, language] : cases) EXPECT_EQ(gettext_language(code), language) << code;
}

std::string language_variable() {
  const char* value = std::getenv("LANGUAGE");
  return value ? value : "(unset)";
}

TEST(DialogLanguage, HeldFromTheFirstDialogToTheLastOfThoseOpenThenTheSystemsAgain) {
  setenv("LANGUAGE", "zh_CN", 1);
  enter_dialog_language("de-DE");
  EXPECT_EQ(language_variable(), "de_DE:de");
  // A second dialog from a page in another language meanwhile.
  enter_dialog_language("fr-FR");
  EXPECT_EQ(language_variable(), "fr_FR:fr");
  leave_dialog_language();
  EXPECT_EQ(language_variable(), "fr_FR:fr");
  leave_dialog_language();
  EXPECT_EQ(language_variable(), "zh_CN");
  // A code that does not read leaves the system's language; an end too many changes nothing.
  enter_dialog_language("x");
  EXPECT_EQ(language_variable(), "zh_CN");
  leave_dialog_language();
  leave_dialog_language();
  EXPECT_EQ(language_variable(), "zh_CN");
  unsetenv("LANGUAGE");
  keep_language_variable();
  EXPECT_EQ(language_variable(), "");
  setenv("LANGUAGE", "ja", 1);
  keep_language_variable();
  EXPECT_EQ(language_variable(), "ja");
}

// GTK's own words follow the switch, though gettext has already looked them
// up in the language before: with GTK's German and French catalogues.
TEST(DialogLanguage, GtkWordsLookedUpAgainInTheNewLanguage) {
  for (const char* language : {"de", "fr"}) {
    if (!std::filesystem::exists(std::string("/usr/share/locale/") + language + "/LC_MESSAGES/gtk30.mo")) {
      GTEST_SKIP() << "no GTK catalogue for " << language;
    }
  }
  // Messages outside the "C" locale, whose texts gettext never translates.
  ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
  bindtextdomain("gtk30", "/usr/share/locale");
  bind_textdomain_codeset("gtk30", "UTF-8");
  setenv("LANGUAGE", "", 1);
  const std::string english = dgettext("gtk30", "_Cancel");
  enter_dialog_language("de-DE");
  const std::string german = dgettext("gtk30", "_Cancel");
  leave_dialog_language();
  EXPECT_EQ(dgettext("gtk30", "_Cancel"), english);
  enter_dialog_language("fr-FR");
  const std::string french = dgettext("gtk30", "_Cancel");
  leave_dialog_language();
  EXPECT_EQ(english, "_Cancel");
  EXPECT_EQ(german, "_Abbrechen");
  EXPECT_EQ(french, "A_nnuler");
  std::setlocale(LC_MESSAGES, "C");
}

}  // namespace
}  // namespace dz::platform
