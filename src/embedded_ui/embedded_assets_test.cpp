/*
 * Checks lookup, decompression and media types, mostly against the table that is really compiled
 * in, so a badly generated table fails here just as a faulty decoder does. Damaged input is built
 * from a changed copy of an entry or from separate buffers, which leaves the constant table
 * untouched.
 */
#include "embedded_ui/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <vector>

namespace dz::embedded_ui {
namespace {

TEST(EmbeddedAssets, ShellDecompressesAndNamesOnlyKeysOfTheTable) {
  const auto table = embedded_asset_table();
  const EmbeddedAsset* shell = find_asset(table, "/index.html");
  ASSERT_NE(shell, nullptr);
  auto html = decompress_asset(*shell);
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ(html->size(), shell->original_size);
  EXPECT_NE(html->find("<title>DeziZovav</title>"), std::string::npos);
#if DZ_PAGE_BUILT
  EXPECT_NE(html->find("id=\"root\""), std::string::npos);
#else
  // A build without the page serves the text that says so.
  EXPECT_NE(html->find("-DDEZIZOVAV_PAGE=OFF"), std::string::npos);
#endif
  // Every script and stylesheet the shell refers to by an absolute path is served.
  const std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  // The iterator points into *html, so that string must stay unchanged during the loop. Group 1 is
  // the path without its quotes.
  for (std::sregex_iterator it(html->begin(), html->end(), ref), end; it != end; ++it) {
    EXPECT_NE(find_asset(table, (*it)[1].str()), nullptr) << (*it)[1].str();
  }
}

TEST(EmbeddedAssets, TableIsSortedAndEveryEntryDecompresses) {
  const auto table = embedded_asset_table();
  for (size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      // Strictly less also rules out duplicate keys; the binary search in find_asset relies on
      // this order.
      EXPECT_LT(table[i - 1].key, table[i].key);
    }
    auto bytes = decompress_asset(table[i]);
    ASSERT_TRUE(bytes) << table[i].key << ": " << bytes.error();
    EXPECT_EQ(bytes->size(), table[i].original_size) << table[i].key;
  }
}

// The loopback transport belongs to the test host's own build of the page only.
TEST(EmbeddedAssets, ShippedPageHoldsNoTestTransport) {
  for (const auto& asset : embedded_asset_table()) {
    // The marks are searched for in the unpacked bytes, since the compressed ones would not show
    // them as plain text.
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes) << asset.key;
    for (const char* mark : {"/__dz/", "dzToken"}) {
      EXPECT_EQ(bytes->find(mark), std::string::npos) << asset.key << " holds " << mark;
    }
  }
}

TEST(EmbeddedAssets, LookupIsByExactKey) {
  const auto table = embedded_asset_table();
  // Near misses of a real key: lookup does not fold case, add or drop a slash, or resolve "..".
  for (const char* miss : {"", "index.html", "/index.html/", "/INDEX.HTML", "/index.htm", "/../index.html",
                           "/missing.js"}) {
    EXPECT_EQ(find_asset(table, miss), nullptr) << miss;
  }
  // With an empty table the search returns end(), which must be tested before it is dereferenced.
  EXPECT_EQ(find_asset({}, "/index.html"), nullptr);
}

TEST(EmbeddedAssets, DamagedStreamsAreErrorsNotCrashes) {
  const EmbeddedAsset* shell = find_asset(embedded_asset_table(), "/index.html");
  ASSERT_NE(shell, nullptr);
  EmbeddedAsset truncated = *shell;
  // The entry still points at the stored bytes but claims half of them, so the decoder runs out of
  // input.
  truncated.size = shell->size / 2;
  EXPECT_FALSE(decompress_asset(truncated));

  std::vector<unsigned char> garbage(64, 0xff);
  const EmbeddedAsset bad{"/bad", garbage.data(), garbage.size(), 0};
  EXPECT_FALSE(decompress_asset(bad));

  std::vector<unsigned char> trailing(shell->data, shell->data + shell->size);
  // The stream itself is intact and decodes to its end; the one byte left over is what makes the
  // call fail.
  trailing.push_back('x');
  const EmbeddedAsset extra{"/extra", trailing.data(), trailing.size(), shell->original_size};
  EXPECT_FALSE(decompress_asset(extra));
}

TEST(EmbeddedAssets, MediaTypeFollowsTheExtension) {
  // ".JPG" covers the folding of case, and "/assets.d/noext" a dot that belongs to the folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Bly6Jb2n.js", "text/javascript; charset=utf-8"},
      {"/assets/index-CKoGCLIR.css", "text/css; charset=utf-8"},
      {"/assets/varnel-rx-render-CbXVUlQL.JPG", "image/jpeg"},
      {"/assets/x.webp", "image/webp"},
      {"/assets.d/noext", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(media_type_for(key), type) << key;
}

}  // namespace
}  // namespace dz::embedded_ui
