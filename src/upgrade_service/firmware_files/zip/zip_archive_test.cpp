/*
 * Builds archives in memory with a test writer, reads them back through ZipArchive and compares
 * both bytes and error texts. The cases cover the compression methods in several layouts, exact
 * name lookup, encrypted entries, wrong sizes and checksums, and damaged structure made by
 * patching single header fields. The last tests use entries large enough for the follower threads
 * and check that the observer sees ordered bytes and that exceptions from either side reach the
 * caller.
 */
#include "upgrade_service/firmware_files/zip/zip_archive.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "upgrade_service/firmware_files/zip/crc32.hpp"
#include "support/firmware/memory_source.hpp"
#include "support/firmware/sample_data.hpp"
#include "support/firmware/zip_writer.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::zip {
namespace {

using testing::bytes_of;
using testing::memory_source;
using testing::WriterEntry;
using testing::WriterOptions;
using testing::write_zip;

Result<ZipArchive> open_bytes(const std::vector<uint8_t>& zip, size_t chunk = SIZE_MAX, ZipLimits limits = {}) {
  return ZipArchive::open(memory_source(zip, chunk), limits);
}

// The prefixes tell which stage failed: `open: ` for the directory and `entry: ` for the local
// header. An error without one of these comes from read() itself.
Result<std::vector<uint8_t>> read_named(const std::vector<uint8_t>& zip, std::string_view name,
                                        size_t chunk = SIZE_MAX, ZipLimits limits = {}) {
  auto archive = open_bytes(zip, chunk, limits);
  if (!archive) return Err("open: " + archive.error());
  auto entry = archive->open_entry(name);
  if (!entry) return Err("entry: " + entry.error());
  return archive->read(*entry);
}

// ZIP method numbers: stored, Deflate, Deflate64, BZip2, LZMA, Zstandard and XZ.
constexpr uint16_t kMethods[] = {0, 8, 9, 12, 14, 93, 95};

// One way of writing and serving an archive. The flags go to the writer; `chunk` goes to the
// memory source that reads it back.
struct Layout {
  const char* label;
  bool data_descriptor, zip64, zip64_end, lzma_end_marker;
  size_t chunk;
};

TEST(ZipArchive, ReadsEveryMethodInEveryLayout) {
  const auto data = testing::sample_data(200000, 11);
  const Layout layouts[] = {
      {"plain", false, false, false, false, SIZE_MAX},
      {"data descriptor", true, false, false, true, 4096},
      {"zip64 entry", false, true, false, false, 1000},
      {"zip64 end + descriptor", true, true, true, false, 13},
  };
  for (const auto& layout : layouts) {
    for (uint16_t method : kMethods) {
      WriterEntry e{.name = "dir/payload.bin", .data = data, .method = method};
      e.data_descriptor = layout.data_descriptor;
      e.zip64 = layout.zip64;
      e.lzma_end_marker = layout.lzma_end_marker;
      // A small entry goes first so that the tested one has a local header at an offset other than
      // 0.
      const auto zip = write_zip({{.name = "first.txt", .data = bytes_of("x")}, e}, {.zip64_end = layout.zip64_end});
      auto out = read_named(zip, "dir/payload.bin", layout.chunk);
      ASSERT_TRUE(out) << layout.label << " method " << method << ": " << out.error();
      EXPECT_EQ(*out, data) << layout.label << " method " << method;
    }
  }
}

TEST(ZipArchive, LzmaEndMarkerWithoutItsFlagStillReads) {
  // Some writers end LZMA data with a marker without setting flag bit 1.
  const auto data = testing::sample_data(100000, 12);
  const auto zip = write_zip({{.name = "p", .data = data, .method = 14, .raw = testing::compress(14, data, true)}});
  auto out = read_named(zip, "p");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, data);
}

TEST(ZipArchive, EmptyEntriesAndCommentsRead) {
  for (uint16_t method : kMethods) {
    // The comment contains an end record signature. It stands 11 bytes before the end of the file,
    // too near for a 22-byte record, so the backward search starts ahead of it and finds the real
    // one.
    const auto zip = write_zip({{.name = "empty", .method = method}}, {.comment = "a comment PK\x05\x06 inside"});
    auto out = read_named(zip, "empty");
    ASSERT_TRUE(out) << method << ": " << out.error();
    EXPECT_TRUE(out->empty());
  }
}

TEST(ZipArchive, NamesMatchExactly) {
  const auto zip = write_zip({{.name = "fw/payload.bin", .data = bytes_of("a")},
                              {.name = "Manifest.json", .data = bytes_of("b")},
                              {.name = "dup", .data = bytes_of("first")},
                              {.name = "dup", .data = bytes_of("second")}});
  auto archive = open_bytes(zip);
  ASSERT_TRUE(archive) << archive.error();
  // Each name differs from a stored one in a single way: the directory is missing, the case
  // differs, a slash is added in front, or the separator is a backslash.
  for (const char* missing : {"payload.bin", "manifest.json", "/fw/payload.bin", "fw\\payload.bin"}) {
    auto e = archive->open_entry(missing);
    ASSERT_FALSE(e) << missing;
    EXPECT_EQ(e.error(), fmt::format("no entry named `{}`", missing));
  }
  auto dup = archive->open_entry("dup");
  ASSERT_TRUE(dup);
  EXPECT_EQ(*archive->read(*dup), bytes_of("first"));
}

TEST(ZipArchive, EncryptedEntriesCannotBeOpened) {
  struct Case {
    uint16_t method, flags;
  };
  // Flag bit 0 marks encryption whatever the method is. Method 99 counts as encrypted even with
  // the flag clear, and the last case sets bit 6 as well.
  for (Case c : {Case{8, 1}, Case{0, 1}, Case{99, 1}, Case{99, 0}, Case{8, 1 | 64}}) {
    const auto zip = write_zip({{.name = "manifest.json", .data = bytes_of("{}"), .method = c.method, .flags = c.flags}});
    auto archive = open_bytes(zip);
    ASSERT_TRUE(archive);
    auto e = archive->open_entry("manifest.json");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "entry `manifest.json` is encrypted");
  }
}

TEST(ZipArchive, RefusesEntriesThatDoNotDecodeToTheirHeader) {
  const auto data = testing::sample_data(50000, 5);
  for (uint16_t method : kMethods) {
    SCOPED_TRACE(method);
    // The data itself decodes properly here; only the stored checksum is wrong, so the failure
    // must come from the final comparison.
    auto bad_crc = read_named(write_zip({{.name = "p", .data = data, .method = method, .crc = 0x12345678}}), "p");
    ASSERT_FALSE(bad_crc);
    EXPECT_NE(bad_crc.error().find("CRC-32 mismatch (stored 12345678"), std::string::npos) << bad_crc.error();

    // The declared size is off by one in each direction while the compressed data stays whole, so
    // the mismatch can be noticed only by decoding.
    auto shorter =
        read_named(write_zip({{.name = "p", .data = data, .method = method, .declared_size = data.size() + 1}}), "p");
    ASSERT_FALSE(shorter);
    auto longer =
        read_named(write_zip({{.name = "p", .data = data, .method = method, .declared_size = data.size() - 1}}), "p");
    ASSERT_FALSE(longer);
    if (method != 14) {  // an LZMA entry without end marker stops at its declared size
      EXPECT_EQ(longer.error(), "entry `p`: entry data is longer than its declared size");
    }

    auto body = testing::compress(method, data);
    // Two thirds of the body remain. Only failure is asserted, because the message depends on the
    // decoder that notices the cut.
    body.resize(body.size() * 2 / 3);
    auto truncated = read_named(write_zip({{.name = "p", .data = data, .method = method, .raw = body}}), "p", 999);
    ASSERT_FALSE(truncated);
  }
}

TEST(ZipArchive, CapsEntrySizeBeforeDecoding) {
  // A small bzip2 bomb: 24 MiB of zeros in a few hundred bytes, read under an 8 MiB cap.
  const std::vector<uint8_t> zeros(24 << 20, 0);
  const auto zip = write_zip({{.name = "bomb", .data = zeros, .method = 12}});
  // Makes sure the archive is tiny, so that nothing but the declared size can reveal how much it
  // expands.
  ASSERT_LT(zip.size(), 4096u);
  ZipLimits limits;
  limits.max_entry_size = 8 << 20;
  auto r = read_named(zip, "bomb", SIZE_MAX, limits);
  ASSERT_FALSE(r);
  // 24 << 20 is 25165824 and 8 << 20 is 8388608. The text is that of the size check made before
  // the buffer is allocated, not of a decoder.
  EXPECT_EQ(r.error(), "entry `bomb` is too large: 25165824 bytes (limit 8388608)");
  // A header that understates the size stops decoding at the declared size.
  const auto liar = write_zip({{.name = "bomb", .data = zeros, .method = 12, .declared_size = 1000}});
  auto l = read_named(liar, "bomb", SIZE_MAX, limits);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "entry `bomb`: entry data is longer than its declared size");
}

TEST(ZipArchive, RefusesUnsupportedMethods) {
  const auto zip = write_zip({{.name = "p", .data = bytes_of("abc"), .method = 98}});
  auto r = read_named(zip, "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unsupported compression method 98");
}

// Overwrites four bytes in little-endian order, the order of ZIP header fields: 0x20 becomes 20 00
// 00 00. The range must already exist in `z`.
void put32(std::vector<uint8_t>& z, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) z[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(ZipArchive, RefusesBrokenStructure) {
  const auto good = write_zip({{.name = "p", .data = bytes_of("hello"), .method = 0}});
  // The archive has no comment, so its end record is exactly the last 22 bytes.
  const size_t end = good.size() - 22;
  // The directory holds one entry: 46 fixed bytes and the one-byte name `p`.
  const size_t cd = end - 46 - 1;
  struct Case {
    const char* label;
    std::vector<uint8_t> zip;
    std::string open_error;   // empty: open succeeds
    std::string entry_error;  // of open_entry("p")
  };
  std::vector<Case> cases;
  cases.push_back({"not a zip", bytes_of("this is not a zip archive at all"),
                   "invalid Zip archive: could not find central directory end", ""});
  cases.push_back({"empty file", {}, "invalid Zip archive: could not find central directory end", ""});
  {
    // Offset and size that wrap past 2^32 when added in 32 bits.
    auto z = good;
    put32(z, end + 12, 0x20);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which would be 0x10 in 32 bits and look valid. The offset
    // also stays below 0xFFFFFFFF, so no ZIP64 record is looked for.
    put32(z, end + 16, 0xFFFFFFF0);
    cases.push_back({"directory wraps", z, "invalid Zip archive: central directory out of range", ""});
  }
  {
    auto z = good;
    // Both counts are changed alike, since unequal ones would be refused as multi-disk first. The
    // 47-byte directory has room for 47 / 46 = 1 entry, far below 200.
    z[end + 10] = 200;
    z[end + 8] = 200;
    cases.push_back({"count beyond directory", z, "invalid Zip archive: entry count exceeds central directory", ""});
  }
  {
    auto z = good;
    z[end + 4] = 1;
    cases.push_back({"multi-disk", z, "invalid Zip archive: multi-disk archives are not supported", ""});
  }
  {
    auto z = good;
    // The archive still opens, because loading the directory does not touch local headers. The
    // offset is first checked in open_entry.
    put32(z, cd + 42, 0xFFFFFF00);
    cases.push_back({"local header far", z, "", "local header of `p` out of range"});
  }
  {
    // Compressed size that wraps the data's end past 2^32.
    auto z = good;
    // Just under the 0xFFFFFFFF marker, so it is taken as a real size and not looked up in an
    // extra field.
    put32(z, cd + 20, 0xFFFFFFF0);
    cases.push_back({"data wraps", z, "", "data of `p` out of range"});
  }
  {
    auto z = good;
    // The only entry has its local header at offset 0, so this breaks the header's signature and
    // leaves the directory intact.
    z[0] = 'X';
    cases.push_back({"bad local signature", z, "", "bad local header of `p`"});
  }
  {
    auto z = good;
    // The uncompressed size now asks for a ZIP64 value, but the entry has no extra field to supply
    // it.
    put32(z, cd + 24, 0xFFFFFFFF);
    cases.push_back({"zip64 marker without extra", z, "invalid Zip archive: missing ZIP64 extra field of `p`", ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = open_bytes(c.zip);
    if (!c.open_error.empty()) {
      ASSERT_FALSE(archive);
      EXPECT_EQ(archive.error(), c.open_error);
      continue;
    }
    ASSERT_TRUE(archive) << archive.error();
    auto e = archive->open_entry("p");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.entry_error);
  }
}

TEST(ZipArchive, ReadsFromFile) {
  // At 3 MiB the entry is above the default follow_from, so this read also goes through the
  // follower threads.
  const auto data = testing::sample_data(3 << 20, 2);
  const auto zip = write_zip({{.name = "p", .data = data, .method = 8}});
  const auto path = scratch::fresh_dir("zip_file") / "file.zip";
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(zip.data(), 1, zip.size(), f);
    fclose(f);
  }
  auto source = file_source(path);
  std::filesystem::remove(path);  // the open file stays readable
  ASSERT_TRUE(source) << source.error();
  auto archive = ZipArchive::open(std::move(*source));
  ASSERT_TRUE(archive) << archive.error();
  auto out = archive->read(*archive->open_entry("p"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, data);
  auto missing = file_source(path.string() + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}


TEST(Crc32, LargeBuffersSplitOverThreadsGiveTheSameValue) {
  // The 5 extra bytes keep the length from dividing evenly, so a shorter last part has to be
  // combined correctly too.
  const auto data = testing::sample_data((17 << 20) + 5, 8);
  EXPECT_EQ(crc32_of_large(data), crc32_of(data));
  // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. It ties both
  // functions to the standard, which agreement between them alone would not.
  EXPECT_EQ(crc32_of(testing::bytes_of("123456789")), 0xCBF43926u);
}


TEST(ZipArchive, ObserverSeesEveryByteOnceWhileLargeEntriesDecode) {
  // Past the size at which the CRC-32 and the observer follow the decoder on
  // threads of their own.
  const auto data = testing::sample_data((3 << 19) + 77, 31);
  // The large entries have 1572941 bytes, so the followers see two pieces: one of 1048576 bytes
  // and a shorter one of 524365.
  for (uint16_t method : {0, 8, 9, 12, 14, 93, 95}) {
    SCOPED_TRACE(method);
    const auto zip = testing::write_zip({{.name = "big", .data = data, .method = method},
                                         {.name = "bad", .data = data, .method = method, .crc = 1},
                                         {.name = "small", .data = testing::bytes_of("tiny"), .method = method}});
    auto archive = ZipArchive::open(memory_source(zip, 100000));
    ASSERT_TRUE(archive) << archive.error();
    // Filled from the observer's thread without a lock. That is sound because read() joins the
    // thread before returning, and the test looks at `seen` only afterwards.
    std::vector<uint8_t> seen;
    auto out = archive->read(*archive->open_entry("big"),
                             [&](std::span<const uint8_t> piece) { seen.insert(seen.end(), piece.begin(), piece.end()); });
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, data);
    // Equality covers order as well as content: a piece that was repeated, skipped or swapped
    // would show here.
    EXPECT_EQ(seen, data);
    auto bad = archive->read(*archive->open_entry("bad"), [](std::span<const uint8_t>) {});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("CRC-32 mismatch (stored 00000001"), std::string::npos) << bad.error();
    seen.clear();
    // Four bytes are below follow_from, so this observer is called on the reading thread, once the
    // decoding is done.
    auto small = archive->read(*archive->open_entry("small"),
                               [&](std::span<const uint8_t> piece) { seen.insert(seen.end(), piece.begin(), piece.end()); });
    ASSERT_TRUE(small);
    EXPECT_EQ(seen, testing::bytes_of("tiny"));
  }
  // A large entry that fails to decode stops its followers cleanly.
  auto body = testing::compress(8, data);
  body.resize(body.size() / 2);
  const auto broken = testing::write_zip({{.name = "cut", .data = data, .method = 8, .raw = body}});
  auto archive = ZipArchive::open(memory_source(broken));
  ASSERT_TRUE(archive);
  auto r = archive->read(*archive->open_entry("cut"), [](std::span<const uint8_t>) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "entry `cut`: compressed data ends too early");
}

// A memory source whose reads throw from a given offset on once it is armed,
// as a file read that cannot get memory for its buffer does.
class ThrowingSource final : public ByteSource {
 public:
  // `armed` is kept by reference, so a test can switch the failures on after opening the archive;
  // the flag must outlive the source.
  ThrowingSource(std::span<const uint8_t> bytes, uint64_t throw_from, const bool& armed)
      : inner_(memory_source(bytes, 65536)), throw_from_(throw_from), armed_(armed) {}
  uint64_t size() const override { return inner_->size(); }
  Result<std::span<const uint8_t>> read(uint64_t offset, size_t length, std::vector<uint8_t>& scratch) const override {
    // Only the start offset counts: a read that begins before the limit and runs across it is
    // still served.
    if (armed_ && offset >= throw_from_) throw std::bad_alloc();
    return inner_->read(offset, length, scratch);
  }
  size_t chunk_size() const override { return inner_->chunk_size(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  uint64_t throw_from_;
  const bool& armed_;
};

TEST(ZipArchive, ExceptionsDuringLargeReadsReachTheCallerAfterTheFollowersStop) {
  // 3 MiB make three pieces, so the observer does reach the second one, on which it throws.
  const auto data = testing::sample_data(3 << 20, 41);
  for (uint16_t method : {0, 8, 9}) {
    SCOPED_TRACE(method);
    const auto zip = testing::write_zip({{.name = "big", .data = data, .method = method}});
    // An observer that fails on its second piece.
    auto archive = ZipArchive::open(memory_source(zip, 65536));
    ASSERT_TRUE(archive);
    size_t pieces = 0;
    // The exception starts on a follower thread. It has to be carried over to the thread that
    // called read(), or the process would end.
    EXPECT_THROW(archive->read(*archive->open_entry("big"),
                               [&](std::span<const uint8_t>) {
                                 if (++pieces == 2) throw std::runtime_error("observer failed");
                               }),
                 std::runtime_error);
    // The source fails halfway through the entry's data, while the followers wait.
    bool armed = false;
    // Still disarmed at this point, because the central directory lies at the end of the file,
    // past the halfway offset, and opening has to read it.
    auto failing = ZipArchive::open(std::make_unique<ThrowingSource>(zip, zip.size() / 2, armed));
    ASSERT_TRUE(failing);
    auto opened = failing->open_entry("big");
    ASSERT_TRUE(opened);
    // Armed only after the local header was read, so the first failing read falls inside the
    // entry's data.
    armed = true;
    // This exception starts on the decoding thread and unwinds through decode_followed while
    // followers wait for more bytes. The test finishes only if they are woken and joined on the
    // way out.
    EXPECT_THROW(failing->read(*opened, [](std::span<const uint8_t>) {}), std::bad_alloc);
  }
}

}  // namespace
}  // namespace dz::zip
