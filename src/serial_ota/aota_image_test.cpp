// Locating the OTA image in a file, its board name, and reading the file.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "serial_ota/aota_image.hpp"

namespace dz::serial_ota {
namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_magic(Bytes& b, size_t at) {
  b[at] = 'A';
  b[at + 1] = 'O';
  b[at + 2] = 'T';
  b[at + 3] = 'A';
}

TEST(AotaImage, LocatesTheImageOrNamesWhatIsWrong) {
  Bytes plain(2048, 0);
  put_magic(plain, 0);
  put32(plain, 20, 2048);  // the word at 8 need not be the container's
  auto found = locate_aota_image(plain);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->offset, 0u);
  EXPECT_EQ(found->length, 2048u);  // exactly the bytes that remain

  Bytes container(8192, 0);
  put_magic(container, 100);
  put32(container, 108, 0x01020304);
  put_magic(container, 4096);
  put32(container, 4104, 0x04000100);
  put32(container, 4116, 4096);
  found = locate_aota_image(container);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->offset, 4096u);

  Bytes short_length = plain;
  put32(short_length, 20, 1023);
  EXPECT_EQ(locate_aota_image(short_length).error(), "AOTA 镜像长度异常：0x3ff（容器剩余 0x800）");
  Bytes too_long = plain;
  put32(too_long, 20, 0xFFFFFFFF);
  EXPECT_EQ(locate_aota_image(too_long).error(), "AOTA 镜像长度异常：0xffffffff（容器剩余 0x800）");
  EXPECT_EQ(locate_aota_image(Bytes{'A', 'O', 'T', 'A', 0, 0}).error(), "AOTA 镜像头不完整");
  Bytes near_end(40, 0);
  put_magic(near_end, 30);  // no room for the word at q + 8
  EXPECT_EQ(locate_aota_image(near_end).error(), "固件包中找不到 AOTA 升级镜像（不是有效的 .fw 固件文件）");
  EXPECT_EQ(locate_aota_image(Bytes{}).error(), "固件包中找不到 AOTA 升级镜像（不是有效的 .fw 固件文件）");
}

TEST(AotaImage, BoardNameComesFromTheFirst64KiB) {
  const std::string tagged = "AOTA....<board_name> abc </board_name>";
  EXPECT_EQ(firmware_board_name(Bytes(tagged.begin(), tagged.end())), "abc");
  const std::string open_only = "<board_name>abc";
  EXPECT_EQ(firmware_board_name(Bytes(open_only.begin(), open_only.end())), std::nullopt);
  Bytes late(70000, ' ');
  const std::string tail = "<board_name>x</board_name>";
  std::copy(tail.begin(), tail.end(), late.begin() + 65530);
  EXPECT_EQ(firmware_board_name(late), std::nullopt);
}

TEST(AotaImage, ReadsOnlyRegularFiles) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dz_aota_XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / "fw.bin") << "AOTA";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_firmware_file((dir / "fw.bin").string()), (Bytes{'A', 'O', 'T', 'A'}));
  const std::string fifo = (dir / "fifo").string();
  EXPECT_EQ(read_firmware_file(fifo).error(), "读取固件失败 " + fifo + ": not a regular file");
  EXPECT_EQ(read_firmware_file("/dev/zero").error(), "读取固件失败 /dev/zero: not a regular file");
  const std::string missing = (dir / "none.fw").string();
  EXPECT_EQ(read_firmware_file(missing).error(), "读取固件失败 " + missing + ": No such file or directory (os error 2)");
  std::filesystem::remove_all(dir);
}

TEST(AotaImage, ReadsTheWholeFileWhateverItsSize) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dz_aota_XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path dir = pattern;
  for (size_t size : {0, 1, 4096, 4097, 70001}) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    std::ofstream(dir / "fw.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
    EXPECT_EQ(read_firmware_file((dir / "fw.bin").string()), bytes) << size;
  }
  // A file whose size the system reports as 0 is still read to its end.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const Bytes cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(cmdline.empty());
  EXPECT_EQ(read_firmware_file("/proc/self/cmdline"), cmdline);
  std::filesystem::remove_all(dir);
}

// Past the bound of the HID upgrade's firmware files the read fails before
// anything is read or reserved (the sparse file costs no disk, and reading it
// would take its size in memory); a file whose size the system does not tell
// is held to the bound while it is read.
TEST(AotaImage, FilesPastTheBoundAreRefused) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dz_aota_XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path dir = pattern;
  const std::string huge = (dir / "huge.fw").string();
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, kMaxFirmwareBytes + 1);
  EXPECT_EQ(read_firmware_file(huge).error(), "读取固件失败 " + huge + ": file too large");

  std::ofstream(dir / "ten.fw", std::ios::binary) << "0123456789";
  EXPECT_EQ(read_firmware_file((dir / "ten.fw").string(), 10).value().size(), 10u);
  EXPECT_EQ(read_firmware_file((dir / "ten.fw").string(), 9).error(),
            "读取固件失败 " + (dir / "ten.fw").string() + ": file too large");
  EXPECT_EQ(read_firmware_file("/proc/self/cmdline", 3).error(), "读取固件失败 /proc/self/cmdline: file too large");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dz::serial_ota
