/*
 * Exercises the manifest parser on literal JSON and the package inspection on real ZIP files
 * written to a scratch directory. The fixture supplies a payload, its digest and helpers that
 * build archives; tests vary one property at a time and compare results or exact error texts. Some
 * tests go through inspect_firmware and inspect_firmware_file instead, to pin the target
 * comparison and the choice by file extension. The error texts are part of what is checked, so
 * rewording a message means changing the cases here.
 */
#include "upgrade_service/firmware_files/firmware_package.hpp"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "support/firmware/firmware_fixtures.hpp"
#include "support/firmware/sample_data.hpp"
#include "support/firmware/zip_writer.hpp"

namespace dz::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using zip::testing::bytes_of;
using zip::testing::WriterEntry;
using zip::testing::write_zip;

// Builds the manifest by plain substitution with nothing escaped. The text in `more` goes in just
// before the closing brace, so it has to start with its own comma.
std::string manifest_for(std::string_view target, std::string_view payload, std::string_view sha,
                         std::string_view more = "") {
  return fmt::format(R"({{"target":"{}","payload":"{}","sha256":"{}"{}}})", target, payload, sha, more);
}

// Accepted inputs have an empty error, "*" stands for some error whose wording is not pinned, and
// other texts must match exactly.
TEST(FirmwareManifest, StrictReader) {
  struct Case {
    std::string text, error;  // empty error: accepted
  };
  // Only the type of sha256 matters to the parser, so 64 equal letters will do; the comparison
  // with a real digest belongs to the inspection.
  const std::string sha(64, 'a');
  const Case cases[] = {
      {manifest_for("rx", "p", sha), ""},
      {manifest_for("rx", "p", sha, R"(,"version":null,"version_code":null,"extra":[1,2])"), ""},
      {R"({"payload":"p","sha256":"x"})", "missing field `target`"},
      {R"({"target":"rx","sha256":"x"})", "missing field `payload`"},
      {R"({"target":"rx","payload":"p"})", "missing field `sha256`"},
      {R"({"target":"rx","target":"tx","payload":"p","sha256":"x"})", "duplicate field `target`"},
      {manifest_for("rx", "p", sha, R"(,"version":"a","version":"b")"), "duplicate field `version`"},
      // Repeats inside or of values the reader skips do not matter.
      {manifest_for("rx", "p", sha, R"(,"extra":{"k":1,"k":2},"extra":[{"a":0,"a":1}])"), ""},
      // The parser's own words and where, never a slice of the manifest.
      {R"({"target":"rx", "payload": tru})",
       "syntax error while parsing value - invalid literal at line 1 column 31"},
      {"{\"target\":\"a: b", "syntax error while parsing value - invalid string: missing closing quote at line 1 column 15"},
      {manifest_for("rx", "p", sha, R"(,"version_code":66051)"), "invalid type: integer `66051`, expected a string"},
      {R"({"target":5,"payload":"p","sha256":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"target":null,"payload":"p","sha256":"x"})", "invalid type: null, expected a string"},
      {R"(["rx"])", "invalid type: sequence, expected struct FirmwareManifest"},
      {manifest_for("rx", "p", sha) + " x", "*"},  // text after the value
      {"\xEF\xBB\xBF" + manifest_for("rx", "p", sha), "expected value at line 1 column 1"},  // a byte-order mark is no JSON
      {"", "*"},
  };
  for (const auto& c : cases) {
    auto r = parse_firmware_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else if (c.error == "*") {
      EXPECT_FALSE(r) << c.text;
    } else {
      // ASSERT leaves the test at once, because calling error() on a successful result in the next
      // line would make no sense.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// Gives a test its own directory, payload and matching digest. Both `put` and `package` return the
// path of the archive they wrote, ready to hand to the inspection.
class FirmwarePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running test's name is part of the directory name, so the tests of this fixture do not
    // write over each other's archives.
    dir_ = testing::scratch_dir(std::string("pkg_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    payload_ = zip::testing::sample_data(40000, 3);
    sha_ = sha256_hex(payload_);
  }
  std::string put(std::string_view name, const std::vector<WriterEntry>& entries) {
    const auto path = dir_ / name;
    write_file(path, write_zip(entries));
    return path.string();
  }
  // Writes manifest and payload with the same compression method. The file name is fixed, so a
  // second call in one test replaces the first archive; inspect the earlier one before building
  // the next.
  std::string package(std::string_view manifest, uint16_t method = 8, std::string_view payload_name = "fw/ota.bin") {
    return put("p.rq52fw", {{.name = "manifest.json", .data = bytes_of(manifest), .method = method},
                            {.name = std::string(payload_name), .data = payload_, .method = method}});
  }
  fs::path dir_;
  std::vector<uint8_t> payload_;
  std::string sha_;
};

TEST_F(FirmwarePackage, InspectsEveryMethod) {
  // These are ZIP method ids: stored, deflate, deflate64, bzip2, LZMA, Zstandard and XZ. The
  // manifest is compressed the same way, so both reads go through the decoder under test.
  for (uint16_t method : {0, 8, 9, 12, 14, 93, 95}) {
    SCOPED_TRACE(method);
    const auto path = package(manifest_for("box", "fw/ota.bin", sha_, R"(,"version_code":"0x010203")"), method);
    auto r = inspect_firmware_package(path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->target, "box");
    EXPECT_EQ(r->payload, payload_);
    // Comparing the whole JSON text also pins the key order and the defaults of fields that the
    // package inspection never sets, such as sidecars, forced and payloadEmbedded. The code
    // 0x010203 has the low bytes 1, 2 and 3, hence V1.2.3.
    EXPECT_EQ(to_compact(to_json(r->inspection)),
              R"({"target":"box","inputKind":"rq52fw","payload":"fw/ota.bin","sizeBytes":40000,"sha256":")" + sha_ +
                  R"(","sidecars":[],"upgradePath":"RQ52","versionName":null,"versionCode":"0x010203",)"
                  R"("versionSource":"manifest.json","firmwareVersionDisplay":"V1.2.3","currentVersionDisplay":null,)"
                  R"("versionCompare":"unknown","forced":false,"payloadEmbedded":true})");
  }
}

TEST_F(FirmwarePackage, TargetAndVersionAsWritten) {
  // An upper-case digest in the manifest must still match the lower-case one computed from the
  // payload.
  std::string upper = sha_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto path = package(manifest_for("RX", "fw/ota.bin", upper, R"(,"version":" 2.1.0 ")"));
  auto r = inspect_firmware_package(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->inspection.target, "RX");
  // The name keeps its blanks as written; only the display text is trimmed.
  EXPECT_EQ(r->inspection.versionName, " 2.1.0 ");
  EXPECT_EQ(r->inspection.firmwareVersionDisplay, "2.1.0");
  EXPECT_EQ(r->inspection.sha256, sha_);  // reported in lower case
  // Target code 1 expects "rx", and the manifest's "RX" is refused: unlike the digest, the target
  // is compared with case.
  auto refused = inspect_firmware(path, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "固件 target=RX 与当前目标 rx 不匹配");
  // Every target code inspects a package; the command compares afterwards.
  const auto box = package(manifest_for("box", "fw/ota.bin", sha_));
  auto boxed = inspect_firmware(box, 6);
  ASSERT_TRUE(boxed) << boxed.error();
  // With neither version key in the manifest both fields stay nullopt, and the display falls back
  // to the text for an unknown version.
  EXPECT_EQ(boxed->versionName, std::nullopt);
  EXPECT_EQ(boxed->versionCode, std::nullopt);
  EXPECT_EQ(boxed->firmwareVersionDisplay, "未知");
  // Overwrites the archive behind `box`, which is fine here because that one has already been
  // inspected.
  auto not_box = inspect_firmware(package(manifest_for("Box", "fw/ota.bin", sha_)), 6);
  ASSERT_FALSE(not_box);
  EXPECT_EQ(not_box.error(), "固件 target=Box 与当前目标 box 不匹配");
  // The payload's content is not examined.
  EXPECT_NE(payload_[0], 'A');
}

TEST_F(FirmwarePackage, Failures) {
  const auto good_manifest = manifest_for("rx", "fw/ota.bin", sha_);
  // All the cases built through this helper share one file name, so only the archive written last
  // exists at a time.
  auto with = [&](std::vector<WriterEntry> entries) { return put("case.rq52fw", entries); };
  struct Case {
    const char* label;
    // A function rather than a ready path: the archive is written just before it is inspected.
    // Building the paths while the table is filled would leave only the last archive on disk for
    // all these cases.
    std::function<std::string()> make;
    std::string error;  // a prefix when it ends with "："
  };
  const Case cases[] = {
      {"missing file", [&] { return (dir_ / "none.rq52fw").string(); },
       "打开固件包失败：No such file or directory (os error 2)"},
      {"not a zip",
       [&] {
         // The file exists and opens, so the failure comes from the archive reader and not from
         // the step before it.
         write_file(dir_ / "text.rq52fw", "just text");
         return (dir_ / "text.rq52fw").string();
       },
       "固件包格式错误：需要 .rq52fw zip 包，错误：invalid Zip archive: could not find central directory end"},
      {"no manifest", [&] { return with({{.name = "fw/ota.bin", .data = payload_}}); }, "固件包缺少 manifest.json"},
      {"manifest in a folder", [&] { return with({{.name = "pkg/manifest.json", .data = bytes_of(good_manifest)}}); },
       "固件包缺少 manifest.json"},
      {"encrypted manifest",
       [&] { return with({{.name = "manifest.json", .data = bytes_of(good_manifest), .method = 8, .flags = 1}}); },
       "固件包缺少 manifest.json"},
      {"manifest crc",
       [&] { return with({{.name = "manifest.json", .data = bytes_of(good_manifest), .method = 8, .crc = 7}}); },
       "读取 manifest.json 失败："},
      {"manifest json",
       [&] {
         // A number is refused even for an optional key. The payload entry is absent too, but
         // parsing fails before it is looked for.
         return with({{.name = "manifest.json", .data = bytes_of(manifest_for("rx", "p", "x", R"(,"version_code":1)"))}});
       },
       "manifest.json 解析失败：invalid type: integer `1`, expected a string"},
      {"manifest missing key",
       [&] { return with({{.name = "manifest.json", .data = bytes_of(R"({"target":"rx","payload":"p"})")}}); },
       "manifest.json 解析失败：missing field `sha256`"},
      {"bare payload name",
       [&] {
         // The manifest has to give the full entry name; "ota.bin" does not find "fw/ota.bin".
         return with({{.name = "manifest.json", .data = bytes_of(manifest_for("rx", "ota.bin", sha_))},
                      {.name = "fw/ota.bin", .data = payload_}});
       },
       "固件包缺少 payload 文件：ota.bin"},
      {"encrypted payload",
       [&] {
         // An entry with this method is refused when it is opened, so the message is the one for a
         // missing payload and not the one for a failed read.
         return with({{.name = "manifest.json", .data = bytes_of(good_manifest)},
                      {.name = "fw/ota.bin", .data = payload_, .method = 99}});
       },
       "固件包缺少 payload 文件：fw/ota.bin"},
      {"payload crc",
       [&] {
         // The wrong checksum shows up only while the data is read, so this case gets the read
         // message, and the digest is never compared.
         return with({{.name = "manifest.json", .data = bytes_of(good_manifest)},
                      {.name = "fw/ota.bin", .data = payload_, .method = 12, .crc = 1}});
       },
       "读取 payload 失败："},
      {"sha with trailing blank",
       [&] {
         // The blank makes the text 65 characters against 64, and the comparison does not trim.
         return with({{.name = "manifest.json", .data = bytes_of(manifest_for("rx", "fw/ota.bin", sha_ + " "))},
                      {.name = "fw/ota.bin", .data = payload_}});
       },
       "固件 payload sha256 校验失败"},
      {"other sha",
       [&] {
         // The digest of empty input is well formed but belongs to other bytes, so this reaches
         // the character comparison, where the case above already fails on length.
         return with({{.name = "manifest.json", .data = bytes_of(manifest_for("rx", "fw/ota.bin", sha256_hex({})))},
                      {.name = "fw/ota.bin", .data = payload_}});
       },
       "固件 payload sha256 校验失败"},
  };
  for (const auto& c : cases) {
    auto r = inspect_firmware_package(c.make());
    ASSERT_FALSE(r) << c.label;
    // The full-width colon marks messages whose tail comes from the archive reader; only the part
    // before the tail is pinned.
    if (c.error.ends_with("：")) EXPECT_TRUE(r.error().starts_with(c.error)) << c.label << ": " << r.error();
    else EXPECT_EQ(r.error(), c.error) << c.label;
  }
}

// The manifests carry the true digest of the zeros, so neither failure can come from the digest
// check. The first entry states its real size, 24 << 20 = 25165824, and is refused against the
// limit 8 << 20 = 8388608. The second states 4096, which passes the limit, so the decoder itself
// has to stop.
TEST_F(FirmwarePackage, InflationIsCapped) {
  // 24 MiB of zeros in a tiny bzip2 entry: read under an 8 MiB cap it fails
  // with the read text instead of filling memory.
  const std::vector<uint8_t> zeros(24 << 20, 0);
  const auto path = put("bomb.rq52fw", {{.name = "manifest.json", .data = bytes_of(manifest_for("rx", "p", sha256_hex(zeros)))},
                                        {.name = "p", .data = zeros, .method = 12}});
  PackageLimits limits;
  limits.zip.max_entry_size = 8 << 20;
  auto r = inspect_firmware_package(path, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读取 payload 失败：entry `p` is too large: 25165824 bytes (limit 8388608)");
  // A header that understates the size stops the decoder at that size.
  const auto liar = put("liar.rq52fw", {{.name = "manifest.json", .data = bytes_of(manifest_for("rx", "p", sha256_hex(zeros)))},
                                        {.name = "p", .data = zeros, .method = 12, .declared_size = 4096}});
  auto l = inspect_firmware_package(liar, limits);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "读取 payload 失败：entry `p`: entry data is longer than its declared size");
}

// The manifest names "tx" while the target codes vary, and all calls succeed: this entry point
// picks the reader by extension, in either letter case, without comparing targets.
TEST_F(FirmwarePackage, DispatchedByExtension) {
  const auto path = package(manifest_for("tx", "fw/ota.bin", sha_));
  const auto upper = dir_ / "P.RQ52FW";
  // Copies the bytes unchanged, so only the extension's case differs from the archive just built.
  fs::copy_file(path, upper);
  for (uint8_t target : {0, 2, 6, 200}) {
    auto r = inspect_firmware_file(upper.string(), target, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->inspection.inputKind, "rq52fw");
  }
}

}  // namespace
}  // namespace dz::upgrade
