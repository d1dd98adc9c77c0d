/*
 * Checks the text rules with tables of inputs and expected results, one test for each function
 * covered. The tables concentrate on edges: the 32-bit limit, signs and prefixes in odd places,
 * Unicode blanks and the order of fallbacks. No files are needed, since paths are only treated as
 * text.
 */
#include "upgrade_service/firmware_files/firmware_text.hpp"

#include <gtest/gtest.h>

namespace dz::upgrade {
namespace {

TEST(FirmwareText, ParseVersionCode) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<uint32_t> value;
  };
  // The limit is on the value and not on the number of digits: "0x00000000ff" has ten digits and
  // gives 255, while "4294967296" is one too large.
  const Case cases[] = {
      {"+12", 12},          {"0x+1f", 31},        {" \t0XFF \n", 255}, {"0x010203", 0x010203},
      {"66051", 66051},     {"4294967295", 4294967295u}, {"0xFFFFFFFF", 0xFFFFFFFFu}, {"0x00000000ff", 255},
      {"-1", std::nullopt}, {"0x", std::nullopt}, {"12a", std::nullopt}, {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {std::nullopt, std::nullopt},
      {"++1", std::nullopt}, {"+", std::nullopt}, {"0x-1", std::nullopt}, {"1 2", std::nullopt},
      {"\u00a012\u3000", 12},  // Unicode blanks are trimmed too
      {"12\u0085", 12}, {"\u200012\u2029", 12},
      {"\xEF\xBB\xBF" "12", std::nullopt},  // the byte-order mark is not white space
  };
  for (const auto& c : cases) {
    // The key is printed on failure, with a marker for nullopt, which has no text to show.
    EXPECT_EQ(parse_version_code(c.text), c.value) << (c.text ? std::string(*c.text) : "<none>");
  }
}

TEST(FirmwareText, VersionDisplay) {
  struct Case {
    std::optional<std::string_view> name, code;
    std::string display;
  };
  // 66051 is 1 * 65536 + 2 * 256 + 3, so it displays like 0x010203. A blank name counts as no name
  // and lets the code decide.
  const Case cases[] = {
      {std::nullopt, "0x010203", "V1.2.3"}, {std::nullopt, "66051", "V1.2.3"},
      {std::nullopt, "0x5010203", "V1.2.3"}, {std::nullopt, "0x1000000", "未知"},
      {std::nullopt, "0", "未知"},            {std::nullopt, "abc", "abc"},
      {std::nullopt, "  abc  ", "abc"},      {"   ", "0x000102", "V0.1.2"},
      {" 2.0.1-beta ", "0x010203", "2.0.1-beta"}, {std::nullopt, "   ", "未知"},
      {std::nullopt, std::nullopt, "未知"},   {"", std::nullopt, "未知"},
  };
  for (const auto& c : cases) EXPECT_EQ(firmware_version_display(c.name, c.code), c.display);
}

TEST(FirmwareText, InferTargetFromPath) {
  struct Case {
    std::string_view path, target;
  };
  // The underscore is part of the match, so "/fw/rx.bin" stays "local", and a folder name such as
  // "out_RX" is enough to decide.
  const Case cases[] = {
      {"/build/out_RX/ota_upd.bin", "rx"},  {"/fw/LRQ52_main.bin", "rx"},
      {"/fw/app_tx/ota_upd.bin", "tx"},     {"/fw/app_tx_rx.bin", "rx"},  // "_rx" is tested first
      {"/fw/ota_upd.bin", "local"},         {"/fw/rx.bin", "local"},
      {"/fw/\xff_Tx/ota.bin", "tx"},        // invalid bytes do not hide the rest
  };
  for (const auto& c : cases) EXPECT_EQ(infer_target_from_path(c.path), c.target) << c.path;
}

}  // namespace
}  // namespace dz::upgrade
