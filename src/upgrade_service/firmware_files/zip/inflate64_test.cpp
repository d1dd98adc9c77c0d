/*
 * Runs inflate_into on streams from two encoders and compares the result with the input bytes.
 * Deflate64 streams come from the test encoder and plain deflate streams from zlib, and both pass
 * through one helper that serves them from memory in chunks of a chosen size. The remaining tests
 * check the refusals: a wrong declared size, malformed blocks with their exact messages, and
 * truncated streams.
 */
#include "upgrade_service/firmware_files/zip/inflate64.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/firmware/deflate64_encoder.hpp"
#include "support/firmware/memory_source.hpp"
#include "support/firmware/sample_data.hpp"

namespace dz::zip {
namespace {

using testing::deflate64_encode;
using testing::Deflate64Stats;
using testing::memory_source;

// The output buffer is made exactly `size` bytes long before decoding, so a stream that yields
// more or fewer bytes has to show up as an error and cannot be hidden by a resized result.
Result<std::vector<uint8_t>> inflate(std::span<const uint8_t> stream, size_t size, DeflateVariant variant,
                                     size_t chunk = SIZE_MAX) {
  auto source = memory_source(stream, chunk);
  ChunkReader in(*source, 0, stream.size());
  std::vector<uint8_t> out(size);
  if (auto s = inflate_into(in, out, variant); !s) return Err(s.error());
  return out;
}

std::vector<uint8_t> zlib_raw(std::span<const uint8_t> data, int level, int strategy) {
  z_stream z{};
  // Negative window bits make zlib write raw deflate, with no zlib header or checksum trailer
  // around it.
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  // deflateBound gives an upper limit for a single call, so one deflate with Z_FINISH can reach
  // Z_STREAM_END. With a smaller buffer it would stop early and the expectation below would fail.
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes that force the Deflate64-only codes: a 40 KiB stretch repeated 60 KiB
// later (distance code 31, a match far longer than 258).
std::vector<uint8_t> far_repeat() {
  auto a = testing::noise(40000, 1);
  auto b = testing::noise(20000, 2);
  std::vector<uint8_t> data = a;
  data.insert(data.end(), b.begin(), b.end());
  // The second copy starts at 60000, so its bytes repeat data 60000 back: beyond the 32768 that
  // plain deflate can reach, within the 65536 of Deflate64.
  data.insert(data.end(), a.begin(), a.end());
  auto tail = testing::sample_data(150000, 3);
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

TEST(Inflate64, DecodesDeflate64OnlyCodesAcrossChunkSizes) {
  const auto data = far_repeat();
  Deflate64Stats stats;
  const auto stream = deflate64_encode(data, 2048, &stats);
  // These counts prove that the stream really holds the long matches, far distances and all three
  // block types. Without them the comparison below could pass on a stream that uses none of them.
  EXPECT_GT(stats.long_lengths, 0u);
  EXPECT_GT(stats.far_distances, 0u);
  EXPECT_GT(stats.stored_blocks, 0u);
  EXPECT_GT(stats.fixed_blocks, 0u);
  EXPECT_GT(stats.dynamic_blocks, 0u);
  // One-byte and seven-byte chunks make the input run out in the middle of blocks and codes, so
  // the decoder has to carry its state over a refill.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, SIZE_MAX}) {
    auto out = inflate(stream, data.size(), DeflateVariant::kDeflate64, chunk);
    ASSERT_TRUE(out) << "chunk " << chunk << ": " << out.error();
    EXPECT_EQ(*out, data) << "chunk " << chunk;
  }
}

TEST(Inflate64, Deflate64CodesAreNotPlainDeflate) {
  const auto data = far_repeat();
  const auto stream = deflate64_encode(data);
  // Read as plain deflate, code 285 means 258 and distance codes 30 and 31
  // are invalid: the result cannot be the original bytes.
  auto plain = inflate(stream, data.size(), DeflateVariant::kDeflate);
  // Both outcomes count: the decoder may report an error, or finish with different bytes.
  EXPECT_TRUE(!plain || *plain != data);
}

TEST(Inflate64, PlainDeflateMatchesZlib) {
  const auto text = testing::sample_data(300000, 9);
  struct Case {
    int level, strategy;
  };
  // The settings steer zlib to different block contents: level 0 stores, Z_FIXED keeps to the
  // fixed codes, Z_HUFFMAN_ONLY writes no matches and Z_RLE only matches at distance 1.
  for (Case c : {Case{1, Z_DEFAULT_STRATEGY}, Case{9, Z_DEFAULT_STRATEGY}, Case{6, Z_FIXED},
                 Case{6, Z_HUFFMAN_ONLY}, Case{6, Z_RLE}, Case{0, Z_DEFAULT_STRATEGY}}) {
    const auto stream = zlib_raw(text, c.level, c.strategy);
    auto out = inflate(stream, text.size(), DeflateVariant::kDeflate, 5);
    ASSERT_TRUE(out) << c.level << "/" << c.strategy << ": " << out.error();
    EXPECT_EQ(*out, text);
  }
  // Length code 285 without extra bits is 258 in plain deflate.
  const std::vector<uint8_t> zeros(100000, 0);
  const auto stream = zlib_raw(zeros, 9, Z_DEFAULT_STRATEGY);
  auto out = inflate(stream, zeros.size(), DeflateVariant::kDeflate);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, zeros);
}

TEST(Inflate64, RefusesWrongSizesAndBrokenStreams) {
  const auto data = far_repeat();
  const auto stream = deflate64_encode(data);
  // One byte too many leaves the buffer unfilled when the stream ends; one too few leaves output
  // over when the buffer is full. Each has its own message.
  auto shorter = inflate(stream, data.size() + 1, DeflateVariant::kDeflate64);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error(), "entry data is shorter than its declared size");
  auto longer = inflate(stream, data.size() - 1, DeflateVariant::kDeflate64);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), "entry data is longer than its declared size");

  struct Case {
    std::vector<uint8_t> stream;
    std::string error;
  };
  // Worked from the low bit up: 0x07 is a final block with type bits 11, which deflate reserves.
  // 0x01 is a final stored block; its length 5 would need the complement 0xFFFA, but 0 follows.
  const std::vector<Case> cases = {
      {{0x07}, "invalid Deflate64 data: invalid block type"},
      {{0x01, 0x05, 0x00, 0x00, 0x00}, "invalid Deflate64 data: stored block length does not match its complement"},
      // Fixed block: a match (length 3, distance 1) before any byte.
      {{0x03, 0x02, 0x00}, "invalid Deflate64 data: invalid distance too far back"},
      {{}, "compressed data ends too early"},
  };
  for (const auto& c : cases) {
    auto r = inflate(c.stream, 16, DeflateVariant::kDeflate64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Inflate64, EveryTruncationFails) {
  const auto data = testing::sample_data(3000, 4);
  const auto stream = deflate64_encode(data, 200);
  // The loop stops one short of the full stream, so it runs from the empty prefix to the one that
  // lacks only its last byte, and even that one must fail.
  for (size_t n = 0; n < stream.size(); ++n) {
    auto r = inflate(std::span(stream).first(n), data.size(), DeflateVariant::kDeflate64, 3);
    EXPECT_FALSE(r) << "prefix " << n;
  }
}

}  // namespace
}  // namespace dz::zip
