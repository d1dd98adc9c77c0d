/*
 * Checks how OTA images and single-file containers become inspection records, from the text
 * helpers up to whole files on disk. The version parsers get plain text, the directory checks get
 * containers built in memory, and the inspection tests write files into scratch folders and read
 * them back by path. Folder names matter there, because the target can be inferred from the path,
 * and so do neighbouring files, because versions and payloads are also taken from beside a file.
 */
#include "upgrade_service/firmware_files/firmware_container.hpp"

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "support/firmware/firmware_fixtures.hpp"
#include "support/firmware/zip_writer.hpp"

namespace dz::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::FwFile;
using testing::fw_container;
using testing::ota_image;
using testing::write_file;
using zip::testing::bytes_of;

const std::string kNoPayloadRequired =
    "固件包缺少 USB 升级数据，请选择 ota_upd.bin/ota_temp.bin，或使用包含升级数据的固件包";

// Keys and values are trimmed, so a value before "\r\n" comes out bare, and the target is also
// lower-cased. A line without an equals sign is skipped and does not end the parse, since payload
// stands after one.
TEST(FwVerTxt, ParsesKeyValueLines) {
  const auto info = parse_fw_ver_txt(
      "board=x1\r\ntarget = TX \nversion_code=0x010203\nversion_name=\nno equals sign\n"
      "payload= ota_temp.bin\r\nversion_code = 0x010204\nVERSION_NAME=ignored\nversion_name = a=b ");
  EXPECT_EQ(info.source, "fw_ver.txt");
  EXPECT_EQ(info.target, "tx");
  EXPECT_EQ(info.payload, "ota_temp.bin");
  EXPECT_EQ(info.version_code, "0x010204");  // a later line replaces an earlier one
  EXPECT_EQ(info.version_name, "a=b");       // split at the first '='
  // The byte-order mark is not white space: the first key is not "target".
  const auto bom = parse_fw_ver_txt("\xEF\xBB\xBFtarget=rx\nversion_code=7");
  EXPECT_EQ(bom.target, std::nullopt);
  EXPECT_EQ(bom.version_code, "7");
}

// The tag is matched letter for letter: a filled Version_Name does not stand in for an empty
// version_name, and an opening tag with an attribute is not recognised. Without a closing tag
// there is no result, not the remainder of the text.
TEST(FwVerTxt, XmlTagText) {
  const std::string_view xml =
      "<fw><version_code> 0x0A0B0C </version_code><version_name></version_name><Version_Name>x</Version_Name>";
  EXPECT_EQ(xml_tag_text(xml, "version_code"), "0x0A0B0C");
  EXPECT_EQ(xml_tag_text(xml, "version_name"), std::nullopt);  // empty
  EXPECT_EQ(xml_tag_text("<version_name a=\"1\">x</version_name>", "version_name"), std::nullopt);
  EXPECT_EQ(xml_tag_text("<version_name>unterminated", "version_name"), std::nullopt);
}

TEST(FwVerTxt, AtttestWindow) {
  const std::string item = "name = \"S2804\"";
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  // The item takes 14 bytes and the text up to the opening quote of the value 10 more, so after
  // 250 letters the closing quote stands at offset 274. The cut value is then dropped, not
  // returned short. A value of blanks trims to nothing and counts as absent.
  const Case cases[] = {
      {"x " + item + " value = \" V2.0.7 \" more", "V2.0.7"},
      {item + std::string(300, ' ') + "value = \"late\"", std::nullopt},  // beyond the 256-byte window
      {item + " value = \"  \"", std::nullopt},
      {item + " value = \"" + std::string(250, 'v') + "\"", std::nullopt},  // the closing quote is outside
      {"name = \"S2805\" value = \"x\"", std::nullopt},
      // The window ends inside a three-byte character after the value.
      {item + " value = \"ok\"" + std::string(226, ' ') + "版本", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(atttest_version_name(c.text), c.name);
}

TEST(OtaImage, InspectsImageWithVersionFiles) {
  const auto dir = testing::scratch_dir("bin");
  const auto image = ota_image(100);
  write_file(dir / "plain" / "ota_upd.bin", image);
  write_file(dir / "ver_rx" / "ota_upd.bin", image);
  write_file(dir / "ver_rx" / "fw_ver.txt", "target=tx\nversion_name=1.4.0\npayload=x.bin\n");
  write_file(dir / "ver_rx" / "firmware.xml", "<version_code>1</version_code>");
  write_file(dir / "xml" / "ota_upd.bin", image);
  write_file(dir / "xml" / "firmware.xml", "<version_code>0x020304</version_code>");
  write_file(dir / "badutf" / "ota_upd.bin", image);
  // The byte 0xFF never occurs in UTF-8, so this file is passed over and the search goes on to
  // firmware.xml instead of failing the inspection.
  write_file(dir / "badutf" / "fw_ver.txt", "version_name=\xff\n");
  write_file(dir / "badutf" / "firmware.xml", "<version_name>from xml</version_name>");
  // Three bytes cannot hold the four of "AOTA"; such a file gets the same refusal as one with a
  // wrong mark.
  write_file(dir / "short.bin", std::string_view("AOT"));
  write_file(dir / "wrong.bin", std::string_view("XOTA...."));

  auto plain = inspect_ota_image((dir / "plain" / "ota_upd.bin").string(), 0);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->payload, image);
  const auto& p = plain->inspection;
  EXPECT_EQ(p.target, "local");
  EXPECT_EQ(p.inputKind, "bin");
  EXPECT_EQ(p.payload, "ota_upd.bin");
  EXPECT_EQ(p.sizeBytes, 100u);
  EXPECT_EQ(p.sha256, sha256_hex(image));
  EXPECT_TRUE(p.sidecars.empty());
  EXPECT_EQ(p.upgradePath, "Legacy HID AOTA");
  EXPECT_EQ(p.versionSource, "AOTA bin");
  EXPECT_EQ(p.firmwareVersionDisplay, "未知");
  EXPECT_TRUE(p.payloadEmbedded);

  struct Case {
    std::string folder;
    uint8_t target;
    std::string name, source, display;
    std::vector<std::string> sidecars;
  };
  // Code 4 beats the path: the folder ver_rx gives "rx" with code 0 but "tx" with code 4. Code 200
  // stands for neither rx nor tx, so the path decides again. The display is the version name when
  // there is one, otherwise it is built from the code, 0x020304 becoming V2.3.4.
  const Case cases[] = {
      // The version file's target and payload are not used for an image.
      {"ver_rx", 0, "rx", "fw_ver.txt", "1.4.0", {"fw_ver.txt"}},
      {"ver_rx", 4, "tx", "fw_ver.txt", "1.4.0", {"fw_ver.txt"}},
      {"ver_rx", 200, "rx", "fw_ver.txt", "1.4.0", {"fw_ver.txt"}},
      {"xml", 1, "rx", "firmware.xml", "V2.3.4", {"firmware.xml"}},
      {"badutf", 0, "local", "firmware.xml", "from xml", {"firmware.xml"}},
  };
  for (const auto& c : cases) {
    auto r = inspect_ota_image((dir / c.folder / "ota_upd.bin").string(), c.target);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->target, c.name) << c.folder;
    EXPECT_EQ(r->inspection.versionSource, c.source) << c.folder;
    EXPECT_EQ(r->inspection.firmwareVersionDisplay, c.display) << c.folder;
    EXPECT_EQ(r->inspection.sidecars, c.sidecars) << c.folder;
  }
  for (const char* bad : {"short.bin", "wrong.bin"}) {
    auto r = inspect_ota_image((dir / bad).string(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "AOTA 升级数据格式不正确：文件头不是 AOTA");
  }
}

TEST(FwContainer, RefusesBadHeadersAndDirectories) {
  const auto img = ota_image();
  std::vector<uint8_t> short_file = fw_container({{.name = "a", .data = img}});
  short_file.resize(511);
  // Long enough at 512 bytes and right in seven of the eight mark characters, so the comparison
  // has to cover the last one too.
  std::vector<uint8_t> wrong_magic(512, 0);
  std::copy_n("ACTTEST1", 8, wrong_magic.begin());
  std::vector<FwFile> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back({.name = "f" + std::to_string(i), .data = {uint8_t(i)}});
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: accepted
  };
  // Bounds come before the CRC, so a range is known to lie inside the file before it is hashed. An
  // entry at offset 512 with length 0xFFFFFE00 ends at 4294967296, which 32-bit arithmetic turns
  // into 0; the check must still see it as past the end.
  const Case cases[] = {
      {"511 bytes", short_file, "固件包格式不正确：不是 RQ52 单文件 .fw"},
      {"magic ends in 1", wrong_magic, "固件包格式不正确：不是 RQ52 单文件 .fw"},
      {"count 0", fw_container({{.name = "a", .data = img}}, 0), "固件包文件数量异常：0"},
      {"count 16", fw_container({{.name = "a", .data = img}}, 16), "固件包文件数量异常：16"},
      {"fifteen entries", fw_container(fifteen), ""},
      {"zero length", fw_container({{.name = "a", .data = img, .length = 0}}), "固件包目录项无效"},
      {"blank name", fw_container({{.name = std::string(12, ' '), .data = img}}), "固件包目录项无效"},
      {"offset 511", fw_container({{.name = "early", .data = img, .offset = 511}}), "固件包内文件越界：early"},
      {"past the end", fw_container({{.name = "long", .data = img, .length = 65}}), "固件包内文件越界：long"},
      // offset + length wraps to a small number in 32 bits.
      {"wrapping length", fw_container({{.name = "wrap", .data = img, .length = 0xFFFFFE00u}}),
       "固件包内文件越界：wrap"},
      {"crc", fw_container({{.name = "ota_temp.bin", .data = img, .crc = 1}}), "固件包内文件 CRC 校验失败：ota_temp.bin"},
      {"first bad entry wins",
       fw_container({{.name = "a", .data = img, .crc = 1}, {.name = "b", .data = img, .length = 0}}),
       "固件包内文件 CRC 校验失败：a"},
  };
  for (const auto& c : cases) {
    auto r = parse_fw_container(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.label << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
    }
  }
  // Names stop at the first NUL, invalid bytes become U+FFFD, blanks are trimmed.
  auto names = parse_fw_container(fw_container({{.data = img, .raw_name = bytes_of(std::string_view(" ota\xff.bin \0xyz", 15))},
                                                {.name = "abcdefghijklmnop", .data = img}}));
  // The explicit length 15 keeps the bytes after the NUL in the raw name. A view made from the
  // pointer alone would end before the NUL, and the parser would have nothing to cut off.
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ((*names)[0].name, "ota\xEF\xBF\xBD.bin");
  // The name field holds twelve bytes, so of the sixteen letters the first twelve are left.
  EXPECT_EQ((*names)[1].name, "abcdefghijkl");
}

// Gives each test a scratch folder under its own name, so files that one test puts beside its
// container do not turn up in the search of another.
class FwContainerInspection : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  std::string put(const std::string& rel, const std::vector<uint8_t>& bytes) {
    write_file(dir_ / rel, bytes);
    return (dir_ / rel).string();
  }
  fs::path dir_;
};

// Entry names are matched without regard to case. OTA_TEMP.BIN also beats ota_ab.bin, which stands
// earlier in the directory, so the choice follows a ranking of names and not the order of entries.
TEST_F(FwContainerInspection, VersionFileAndEmbeddedPayload) {
  const auto image = ota_image(80, 1);
  const auto path = put("pkg.fw", fw_container({{.name = "FW_VER.TXT", .data = bytes_of("target = TX\nversion_code=0x010203\n")},
                                                {.name = "ota_ab.bin", .data = ota_image(20, 2)},
                                                {.name = "OTA_TEMP.BIN", .data = image}}));
  auto r = read_fw_container(path, 0, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->target, "tx");
  EXPECT_EQ(r->payload, image);
  const auto& i = r->inspection;
  EXPECT_EQ(i.inputKind, "fw");
  EXPECT_EQ(i.payload, "ota_temp.bin");
  EXPECT_EQ(i.sizeBytes, 80u);
  EXPECT_EQ(i.sha256, sha256_hex(image));
  EXPECT_TRUE(i.sidecars.empty());
  EXPECT_EQ(i.upgradePath, "RQ52");
  EXPECT_EQ(i.versionSource, "fw_ver.txt");
  EXPECT_EQ(i.versionCode, "0x010203");
  // There is no version name, so the display is built from the code: the bytes 01, 02 and 03 give
  // V1.2.3.
  EXPECT_EQ(i.firmwareVersionDisplay, "V1.2.3");
  // The container's own target beats the code, and the command then refuses it.
  auto rx = read_fw_container(path, 1, false);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->target, "tx");
  auto refused = inspect_firmware(path, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "固件 target=tx 与当前目标 rx 不匹配");
}

TEST_F(FwContainerInspection, PayloadChoiceInside) {
  struct Case {
    const char* label;
    std::vector<FwFile> files;
    std::string payload;  // the chosen name, or the error
  };
  // A payload name in fw_ver.txt goes before the built-in names and is reported as spelled there,
  // so the entry app.bin shows up as App.Bin. The content is tested only after an entry has been
  // chosen: a bad ota_temp.bin is an error even though a good ota_ab.bin follows, and of two
  // entries with the same name the first is tested.
  const Case cases[] = {
      {"named by fw_ver.txt",
       {{.name = "fw_ver.txt", .data = bytes_of("payload=App.Bin\n")},
        {.name = "ota_temp.bin", .data = ota_image()},
        {.name = "app.bin", .data = ota_image()}},
       "App.Bin"},
      {"unknown payload name passed over",
       {{.name = "fw_ver.txt", .data = bytes_of("payload=none.bin\n")}, {.name = "ota_ab.bin", .data = ota_image()}},
       "ota_ab.bin"},
      {"not an image",
       {{.name = "ota_temp.bin", .data = bytes_of("AOT")}, {.name = "ota_ab.bin", .data = ota_image()}},
       "固件包内的升级数据格式不正确：ota_temp.bin"},
      {"first of repeated names",
       {{.name = "ota_ab.bin", .data = bytes_of("nope")}, {.name = "ota_ab.bin", .data = ota_image()}},
       "固件包内的升级数据格式不正确：ota_ab.bin"},
  };
  for (const auto& c : cases) {
    const auto path = put(std::string(c.label) + ".fw", fw_container(c.files));
    auto r = read_fw_container(path, 1, true);
    if (r) EXPECT_EQ(r->inspection.payload, c.payload) << c.label;
    else EXPECT_EQ(r.error(), c.payload) << c.label;
  }
}

TEST_F(FwContainerInspection, AtttestVersionAndMissingPayload) {
  const std::string att = "<item name = \"S2804\" value = \"V3.1.0\"/>";
  // ota_upd.bin is not looked for inside the container.
  const auto path = put("only_upd.fw", fw_container({{.name = "atttest.bin", .data = bytes_of(att)},
                                                    {.name = "ota_upd.bin", .data = ota_image()}}));
  // With no image it can use, the same container is refused when a payload is required and
  // described without one otherwise.
  auto required = read_fw_container(path, 2, true);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), kNoPayloadRequired);
  auto r = read_fw_container(path, 2, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->payload.empty());
  const auto& i = r->inspection;
  EXPECT_EQ(i.target, "tx");
  EXPECT_EQ(i.payload, "缺少内置升级数据");
  EXPECT_EQ(i.sizeBytes, 0u);
  // An absent payload is hashed as zero bytes, so the field still holds a full digest;
  // payloadEmbedded is what tells that there is nothing to write.
  EXPECT_EQ(i.sha256, sha256_hex({}));
  EXPECT_FALSE(i.payloadEmbedded);
  EXPECT_EQ(i.versionSource, "atttest.bin:S2804");
  EXPECT_EQ(i.versionName, "V3.1.0");
  EXPECT_EQ(i.firmwareVersionDisplay, "V3.1.0");
  // An atttest.bin without a usable item leaves the source unknown.
  const auto plain = put("plain_tx/x.fw", fw_container({{.name = "atttest.bin", .data = bytes_of("nothing")}}));
  auto u = read_fw_container(plain, 0, false);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->inspection.versionSource, "unknown");
  EXPECT_EQ(u->target, "tx");  // inferred from the path
}

TEST_F(FwContainerInspection, PayloadBesideTheContainer) {
  const auto image = ota_image(50, 9);
  // No version file and no images inside; the folder holds a broken
  // ota_upd.bin, a good ota_temp.bin and version files for it.
  const auto path = put("beside/pkg.fw", fw_container({{.name = "readme.txt", .data = bytes_of("hi")}}));
  // Beside the container a broken image is passed over for a good one, unlike inside, where a
  // broken choice is an error.
  put("beside/ota_upd.bin", bytes_of("not an image"));
  put("beside/ota_temp.bin", image);
  auto r = read_fw_container(path, 1, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->payload, image);
  EXPECT_EQ(r->inspection.payload, "ota_temp.bin");
  EXPECT_EQ(r->inspection.sidecars, std::vector<std::string>{"ota_temp.bin"});
  EXPECT_EQ(r->inspection.versionSource, "AOTA bin");
  // True although the payload lay outside the container: the flag says that upgrade data was
  // found, not where.
  EXPECT_TRUE(r->inspection.payloadEmbedded);

  put("beside/firmware.xml", bytes_of("<version_code>0x000105</version_code><version_name>xml</version_name>"));
  auto x = read_fw_container(path, 1, true);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->inspection.versionSource, "firmware.xml");
  EXPECT_EQ(x->inspection.versionName, "xml");

  // The container's own version facts stay; only missing ones are filled, and
  // a "fw_ver.txt" source is not replaced.
  const auto own = put("beside/own.fw", fw_container({{.name = "fw_ver.txt", .data = bytes_of("version_name=own\ntarget=local")}}));
  auto o = read_fw_container(own, 1, true);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->target, "local");
  EXPECT_EQ(o->inspection.versionSource, "fw_ver.txt");
  EXPECT_EQ(o->inspection.versionName, "own");
  // Only the code was missing inside, so 0x000105 comes from firmware.xml, while the name "xml"
  // from there is dropped in favour of the container's own.
  EXPECT_EQ(o->inspection.versionCode, "0x000105");
  EXPECT_EQ(o->inspection.firmwareVersionDisplay, "own");
}

TEST_F(FwContainerInspection, BareFileNameIsSearchedInTheWorkingFolder) {
  // "pkg.fw" without a folder part lies in the working folder, and the images
  // and version files beside it are found there like beside any other path.
  const auto image = ota_image(30, 4);
  put("cwd/pkg.fw", fw_container({{.name = "readme.txt", .data = bytes_of("hi")}}));
  put("cwd/ota_upd.bin", image);
  put("cwd/fw_ver.txt", bytes_of("version_name=beside\n"));
  // The working folder belongs to the whole process, so it is restored before the assertions: a
  // failed ASSERT returns from the test at once and would leave later tests in the scratch folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "cwd");
  auto r = read_fw_container("pkg.fw", 1, true);
  fs::current_path(before);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->payload, image);
  // The fw_ver.txt beside the container supplies the version below, yet the sidecars list just the
  // payload file.
  EXPECT_EQ(r->inspection.sidecars, std::vector<std::string>{"ota_upd.bin"});
  EXPECT_EQ(r->inspection.versionSource, "fw_ver.txt");
  EXPECT_EQ(r->inspection.versionName, "beside");
}

}  // namespace
}  // namespace dz::upgrade
