/*
 * Checks the inspection entry points from the outside: the exact JSON text, the names of target
 * codes, and which files are accepted or refused with which message. The dispatch test fills one
 * folder with ordinary files, pipes, a socket, a device link and oversized sparse files, then runs
 * a table of paths and codes against it. The last test goes through inspect_firmware, which alone
 * compares target names.
 */
#include "upgrade_service/firmware_files/firmware_inspection.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/firmware_bytes.hpp"
#include "common/sha256.hpp"
#include "support/firmware/firmware_fixtures.hpp"

namespace dz::upgrade {
namespace {

namespace fs = std::filesystem;
using testing::ota_image;
using testing::write_file;

const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kUnsupported = "不支持的固件文件类型：{}。RX/TX 请选择单文件 .fw，BOX 请选择 .ufw。";

std::string unsupported(const fs::path& p) {
  std::string t = kUnsupported;
  t.replace(t.find("{}"), 2, p.string());
  return t;
}

TEST(FirmwareInspection, JsonHasFifteenKeysInOrder) {
  FirmwareInspection i;
  i.target = "rx";
  i.inputKind = "bin";
  i.payload = "ota_upd.bin";
  // Above 4294967295, so a size squeezed into 32 bits would show in the text.
  i.sizeBytes = 5000000000ull;
  i.sha256 = kEmptySha;
  i.sidecars = {"fw_ver.txt"};
  i.upgradePath = "Legacy HID AOTA";
  i.versionCode = "0x010203";
  i.versionSource = "fw_ver.txt";
  i.firmwareVersionDisplay = "V1.2.3";
  // Comparing the whole text also pins the key order and shows that an unset versionName is
  // written as null, not left out.
  EXPECT_EQ(to_compact(to_json(i)),
            R"({"target":"rx","inputKind":"bin","payload":"ota_upd.bin","sizeBytes":5000000000,"sha256":")" +
                kEmptySha +
                R"(","sidecars":["fw_ver.txt"],"upgradePath":"Legacy HID AOTA","versionName":null,)"
                R"("versionCode":"0x010203","versionSource":"fw_ver.txt","firmwareVersionDisplay":"V1.2.3",)"
                R"("currentVersionDisplay":null,"versionCompare":"unknown","forced":false,"payloadEmbedded":true})");
  i.currentVersionDisplay = "未知（强制升级）";
  i.versionCompare = VersionCompare::kDowngrade;
  i.forced = true;
  const Json j = to_json(i);
  EXPECT_EQ(j["currentVersionDisplay"], "未知（强制升级）");
  EXPECT_EQ(j["versionCompare"], "downgrade");
  EXPECT_EQ(j["forced"], true);
}

// The codes lie on both sides of the steps from 1 to 2, 5 to 6 and 6 to 7, with the top of the
// byte range added.
TEST(FirmwareInspection, TargetCodeNames) {
  EXPECT_EQ(target_name_of_code(0), std::nullopt);
  EXPECT_EQ(target_name_of_code(1), "rx");
  EXPECT_EQ(target_name_of_code(2), "tx");
  EXPECT_EQ(target_name_of_code(5), "tx");
  EXPECT_EQ(target_name_of_code(6), "box");
  EXPECT_EQ(target_name_of_code(7), "local");
  EXPECT_EQ(target_name_of_code(255), "local");
}

TEST(FirmwareInspection, DispatchByExtensionAndTarget) {
  const auto dir = testing::scratch_dir("dispatch");
  const std::vector<uint8_t> box = {1, 2, 3};
  write_file(dir / "case.UFW", box);
  write_file(dir / "image.BIN", ota_image());
  // This name has no extension by the rule for leading dots, so it is refused as unsupported
  // although its content is an image.
  write_file(dir / ".fw", ota_image());
  write_file(dir / "noext", ota_image());
  write_file(dir / "empty.ufw", std::string_view());
  fs::create_directories(dir / "folder.fw");
  // Named pipes without a writer must not hang the inspection.
  ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.rq52fw").c_str(), 0600), 0);
  // A FIFO with a writer attached, and a socket.
  ASSERT_EQ(::mkfifo((dir / "held.fw").c_str(), 0600), 0);
  // On Linux, opening a FIFO for both reading and writing does not wait for a partner, while a
  // non-blocking open for writing alone fails without a reader. The descriptor stays open past the
  // loop, so the bytes written next remain in the pipe during the inspection.
  const int writer = ::open((dir / "held.fw").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "AOTA", 4), 4);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "socket.ufw").string();
  // Strictly less leaves room for the terminating NUL, which the zeroed address supplies after the
  // copied path.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A link is judged by what it points to, here a character device.
  fs::create_symlink("/dev/null", dir / "null.bin");
  // Sparse files past the package limit: refused from their size, unread.
  for (const char* name : {"huge.fw", "huge.bin", "huge.ufw"}) {
    write_file(dir / name, std::string_view());
    // The 64-bit operand is needed: 3 shifted by 30 is 3221225472, more than a 32-bit int holds.
    fs::resize_file(dir / name, uint64_t{3} << 30);
  }
  write_file(dir / "over.bin", std::string_view());
  // One byte over the limit is the smallest size that must be refused.
  fs::resize_file(dir / "over.bin", kMaxFirmwareBytes + 1);
  const std::string kTooLarge = "打开或读取固件文件失败：file too large";
  const std::string kNulInPath = "打开或读取固件文件失败：the path contains a NUL character";
  struct Case {
    fs::path path;
    uint8_t target;
    std::string error;  // empty: inspected
  };
  const std::string ufw_refused = "RX/TX 本地升级请选择 .fw/.rq52fw 固件包，或构建目录中的 ota_upd.bin/ota_temp.bin";
  // The rows depend on the order of the checks: NUL, folder, extension, target, and only then the
  // file itself. So folder.fw is called a folder and not a broken container, missing.bin with code
  // 6 is answered with the wrong type and not as missing, and a.fw.txt, which is never written, is
  // refused for its extension. The .rq52fw pipe has a different text because packages go through
  // their own reader.
  const Case cases[] = {
      {dir / "case.UFW", 6, ""},
      {dir / "case.UFW", 0, ufw_refused},
      {dir / "case.UFW", 1, ufw_refused},
      {dir / "image.BIN", 6, "BOX 升级请选择 .ufw 文件"},
      {dir / "missing.bin", 6, "BOX 升级请选择 .ufw 文件"},  // refused before the file is opened
      {dir / "missing.fw", 6, "BOX 升级请选择 .ufw 文件"},
      {dir / "missing.bin", 1, "打开或读取固件文件失败：No such file or directory (os error 2)"},
      {dir / "empty.ufw", 6, "固件文件为空"},
      {dir / ".fw", 1, unsupported(dir / ".fw")},
      {dir / "noext", 1, unsupported(dir / "noext")},
      {dir / "a.fw.txt", 1, unsupported(dir / "a.fw.txt")},
      {dir / "..", 1, "请选择固件文件，不要选择文件夹：" + (dir / "..").string()},
      {dir / "folder.fw", 1, "请选择固件文件，不要选择文件夹：" + (dir / "folder.fw").string()},
      {dir / "image.BIN", 0, ""},
      // FIFOs, sockets and devices are refused without being opened.
      {dir / "pipe.bin", 1, "打开或读取固件文件失败：not a regular file"},
      {dir / "held.fw", 1, "打开或读取固件文件失败：not a regular file"},
      {dir / "pipe.rq52fw", 1, "打开固件包失败：not a regular file"},
      {dir / "socket.ufw", 6, "打开或读取固件文件失败：not a regular file"},
      {dir / "null.bin", 1, "打开或读取固件文件失败：not a regular file"},
      {dir / "huge.fw", 1, kTooLarge},
      {dir / "huge.bin", 0, kTooLarge},
      {dir / "huge.ufw", 6, kTooLarge},
      {dir / "over.bin", 1, kTooLarge},
      // The system would read the path only up to the NUL, naming image.BIN.
      {(dir / "image.BIN").string() + '\0' + "x.bin", 1, kNulInPath},
      {(dir / "case.UFW").string() + '\0' + ".ufw", 6, kNulInPath},
      {(dir / "pkg.rq52fw").string() + '\0' + "a.rq52fw", 0, kNulInPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " target " + std::to_string(c.target));
    auto r = inspect_firmware_file(c.path.string(), c.target, false);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }  ::close(writer);
  ::close(sock);
  // The bound itself is allowed.
  write_file(dir / "ten.bin", std::string(10, 'x'));
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
  EXPECT_EQ(read_firmware_bytes(dir / "ten.bin", 10).value().size(), 10u);
  EXPECT_EQ(read_firmware_bytes(dir / "ten.bin", 9).error(), kTooLarge);
}

TEST(FirmwareInspection, ChargeCaseFileIsTakenWhole) {
  const auto dir = testing::scratch_dir("ufw");
  const std::vector<uint8_t> bytes = {0, 1, 2, 3, 4};  // content is not examined
  write_file(dir / "case.ufw", bytes);
  // Requiring a payload changes nothing for a .ufw file, whose whole content is the payload.
  auto r = inspect_firmware_file((dir / "case.ufw").string(), 6, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->target, "box");
  EXPECT_EQ(r->payload, bytes);
  EXPECT_EQ(to_compact(to_json(r->inspection)),
            R"({"target":"box","inputKind":"ufw","payload":"case.ufw","sizeBytes":5,"sha256":")" + sha256_hex(bytes) +
                R"(","sidecars":[],"upgradePath":"RQ52","versionName":null,"versionCode":null,)"
                R"("versionSource":"ufw","firmwareVersionDisplay":"未知","currentVersionDisplay":null,)"
                R"("versionCompare":"unknown","forced":false,"payloadEmbedded":true})");
  // A name that is not valid UTF-8 is reported as "firmware".
  write_file(dir / "c\xff.ufw", bytes);
  // Only the reported name falls back; the file is still opened under its raw bytes.
  auto odd = inspect_firmware_file((dir / "c\xff.ufw").string(), 6, false);
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->inspection.payload, "firmware");
}

TEST(FirmwareInspection, CommandComparesTargetNames) {
  const auto dir = testing::scratch_dir("command");
  // The folder name build_rx is where the "rx" for code 0 comes from, since the target is then
  // inferred from the path.
  const auto rx_image = (dir / "build_rx" / "ota_upd.bin").string();
  write_file(rx_image, ota_image());
  write_file(dir / "case.ufw", ota_image());
  struct Case {
    std::string path;
    uint8_t target;
    std::string result;  // the target name, or the error
  };
  // Code 3 sets the image's target to "tx" whatever the folder says, so the comparison passes.
  // Code 9 expects "local" but does not set it, so the inferred "rx" stays and is refused.
  const Case cases[] = {
      {rx_image, 0, "rx"},  // target 0 reports what the file implies
      {rx_image, 1, "rx"},
      {rx_image, 3, "tx"},  // a transmitter code names the image's target
      {rx_image, 9, "固件 target=rx 与当前目标 local 不匹配"},
      {(dir / "case.ufw").string(), 6, "box"},
  };
  for (const auto& c : cases) {
    auto r = inspect_firmware(c.path, c.target);
    if (r) EXPECT_EQ(r->target, c.result) << c.path;
    else EXPECT_EQ(r.error(), c.result) << c.path;
  }
}

}  // namespace
}  // namespace dz::upgrade
