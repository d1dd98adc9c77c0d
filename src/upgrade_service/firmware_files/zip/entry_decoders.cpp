#include "upgrade_service/firmware_files/zip/entry_decoders.hpp"

#include <algorithm>
#include <array>
#include <bzlib.h>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>
// The stable output buffer option lets zstd decode straight into the entry's
// buffer instead of its own window.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "upgrade_service/firmware_files/zip/decode_errors.hpp"
#include "upgrade_service/firmware_files/zip/inflate64.hpp"

namespace dz::zip {
namespace {

std::unexpected<std::string> err(std::string_view text) { return Err(std::string(text)); }

// Where a decoder writes next: the rest of the entry's buffer, then a one-byte
// probe that tells whether the data holds more than the declared size. Each
// call of a library decoder gets at most kStep bytes of room, so progress is
// published in small steps.
constexpr size_t kStep = size_t{1} << 20;

class Output {
 public:
  Output(std::span<uint8_t> out, DecodeProgress* progress) : out_(out), progress_(progress) {}
  uint8_t* ptr() { return pos_ < out_.size() ? out_.data() + pos_ : &probe_; }
  size_t room() const { return pos_ < out_.size() ? std::min(out_.size() - pos_, kStep) : 1; }
  // False once anything lands in the probe.
  bool advance(size_t n) {
    if (pos_ >= out_.size() && n > 0) return false;
    pos_ += n;
    if (progress_ && n > 0) progress_->publish(pos_);
    return true;
  }
  bool full() const { return pos_ == out_.size(); }

 private:
  std::span<uint8_t> out_;
  DecodeProgress* progress_;
  size_t pos_ = 0;
  uint8_t probe_ = 0;
};

// The input side shared by the library decoders: the current chunk and
// whether the entry's compressed data is exhausted.
class Input {
 public:
  explicit Input(ChunkReader& in) : in_(in) {}
  // Fetches the next chunk when the current one is used up.
  Status fill(const uint8_t*& next, size_t& avail) {
    if (avail > 0 || done_) return {};
    auto chunk = in_.next();
    if (!chunk) return Err(chunk.error());
    if (chunk->empty()) {
      done_ = true;
      return {};
    }
    next = chunk->data();
    avail = chunk->size();
    return {};
  }
  bool done() const { return done_; }
  bool more_after(size_t avail) const { return avail > 0 || in_.remaining() > 0; }

 private:
  ChunkReader& in_;
  bool done_ = false;
};

Status finish(const Output& out) {
  if (!out.full()) return err(kDecodedShorter);
  return {};
}

Status decode_stored(ChunkReader& in, std::span<uint8_t> out, DecodeProgress* progress) {
  if (in.remaining() < out.size()) return err(kDecodedShorter);
  if (in.remaining() > out.size()) return err(kDecodedLonger);
  size_t pos = 0;
  for (;;) {
    auto chunk = in.next();
    if (!chunk) return Err(chunk.error());
    if (chunk->empty()) break;
    std::memcpy(out.data() + pos, chunk->data(), chunk->size());
    pos += chunk->size();
    if (progress) progress->publish(pos);
  }
  return {};
}

Status decode_zlib_deflate(ChunkReader& chunks, std::span<uint8_t> dst, DecodeProgress* progress) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return err("zlib could not start");
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  Input in(chunks);
  Output out(dst, progress);
  const uint8_t* next = nullptr;
  size_t avail = 0;
  for (;;) {
    if (auto s = in.fill(next, avail); !s) return s;
    const size_t feed = std::min<size_t>(avail, UINT_MAX);
    const size_t room = out.room();
    z.next_in = const_cast<Bytef*>(next);
    z.avail_in = static_cast<uInt>(feed);
    z.next_out = out.ptr();
    z.avail_out = static_cast<uInt>(room);
    const int ret = inflate(&z, Z_NO_FLUSH);
    const size_t used = feed - z.avail_in;
    const size_t made = room - z.avail_out;
    next += used;
    avail -= used;
    if (!out.advance(made)) return err(kDecodedLonger);
    if (ret == Z_STREAM_END) break;
    if (ret == Z_OK) continue;
    if (ret == Z_BUF_ERROR) {
      if (in.done()) return err(kCompressedTruncated);
      continue;
    }
    return Err(fmt::format("invalid deflate data: {}", z.msg ? z.msg : "zlib error"));
  }
  return finish(out);
}

Status decode_bzip2(ChunkReader& chunks, std::span<uint8_t> dst, DecodeProgress* progress) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return err("bzip2 could not start");
  Input in(chunks);
  Output out(dst, progress);
  const uint8_t* next = nullptr;
  size_t avail = 0;
  Status result;
  for (;;) {
    if (auto f = in.fill(next, avail); !f) {
      result = f;
      break;
    }
    const size_t feed = std::min<size_t>(avail, UINT_MAX);
    const size_t room = out.room();
    s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(next));
    s.avail_in = static_cast<unsigned>(feed);
    s.next_out = reinterpret_cast<char*>(out.ptr());
    s.avail_out = static_cast<unsigned>(room);
    const int ret = BZ2_bzDecompress(&s);
    const size_t used = feed - s.avail_in;
    const size_t made = room - s.avail_out;
    next += used;
    avail -= used;
    if (!out.advance(made)) {
      result = err(kDecodedLonger);
      break;
    }
    if (ret == BZ_STREAM_END) {
      // Concatenated streams (parallel bzip2 writers) continue the data.
      if (!in.more_after(avail)) {
        result = finish(out);
        break;
      }
      BZ2_bzDecompressEnd(&s);
      s = bz_stream{};
      if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return err("bzip2 could not start");
      continue;
    }
    if (ret != BZ_OK) {
      result = Err(fmt::format("invalid bzip2 data (error {})", ret));
      break;
    }
    if (used == 0 && made == 0 && in.done()) {
      result = err(kCompressedTruncated);
      break;
    }
  }
  BZ2_bzDecompressEnd(&s);
  return result;
}

std::string lzma_error_text(lzma_ret ret, std::string_view format) {
  switch (ret) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return fmt::format("{} data needs more memory than allowed", format);
    case LZMA_FORMAT_ERROR: return fmt::format("not {} data", format);
    case LZMA_OPTIONS_ERROR: return fmt::format("unsupported {} options", format);
    case LZMA_BUF_ERROR: return std::string(kCompressedTruncated);
    default: return fmt::format("invalid {} data", format);
  }
}

// Runs an initialised liblzma decoder over the rest of the input, after
// `prefix` (bytes handed in first, such as a built header).
Status run_lzma(lzma_stream& s, Input& in, const uint8_t* next, size_t avail, std::span<const uint8_t> prefix,
                Output& out, std::string_view format) {
  bool in_prefix = !prefix.empty();
  for (;;) {
    const uint8_t* feed_ptr;
    size_t feed;
    if (in_prefix) {
      feed_ptr = prefix.data();
      feed = prefix.size();
    } else {
      if (auto f = in.fill(next, avail); !f) return f;
      feed_ptr = next;
      feed = avail;
    }
    const size_t room = out.room();
    s.next_in = feed_ptr;
    s.avail_in = feed;
    s.next_out = out.ptr();
    s.avail_out = room;
    const lzma_ret ret = lzma_code(&s, (!in_prefix && in.done()) ? LZMA_FINISH : LZMA_RUN);
    const size_t used = feed - s.avail_in;
    const size_t made = room - s.avail_out;
    if (in_prefix) {
      prefix = prefix.subspan(used);
      in_prefix = !prefix.empty();
    } else {
      next += used;
      avail -= used;
    }
    if (!out.advance(made)) return err(kDecodedLonger);
    if (ret == LZMA_STREAM_END) return finish(out);
    if (ret != LZMA_OK) return Err(lzma_error_text(ret, format));
    if (used == 0 && made == 0 && !in_prefix && in.done()) return err(kCompressedTruncated);
  }
}

struct LzmaEnd {
  lzma_stream& s;
  ~LzmaEnd() { lzma_end(&s); }
};

Status decode_xz(ChunkReader& chunks, std::span<uint8_t> dst, uint64_t memory_limit, DecodeProgress* progress) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, memory_limit, LZMA_CONCATENATED) != LZMA_OK) return err("liblzma could not start");
  LzmaEnd end{s};
  Input in(chunks);
  Output out(dst, progress);
  return run_lzma(s, in, nullptr, 0, {}, out, "XZ");
}

// A ZIP LZMA entry starts with a 2-byte encoder version, the 2-byte length of
// the properties (5) and the properties; the LZMA data follows. liblzma reads
// it through its .lzma decoder after a header built from those properties and
// the declared size (unknown when the entry ends with an end marker).
Status decode_lzma(const ZipEntry& entry, ChunkReader& chunks, std::span<uint8_t> dst, uint64_t memory_limit,
                   DecodeProgress* progress) {
  Input in(chunks);
  const uint8_t* next = nullptr;
  size_t avail = 0;
  std::array<uint8_t, 9> head{};
  size_t have = 0;
  while (have < head.size()) {
    if (auto f = in.fill(next, avail); !f) return f;
    if (avail == 0) return err(kCompressedTruncated);
    const size_t take = std::min(avail, head.size() - have);
    std::memcpy(head.data() + have, next, take);
    have += take;
    next += take;
    avail -= take;
  }
  const unsigned props_size = head[2] | (head[3] << 8);
  if (props_size != 5) return Err(fmt::format("unsupported LZMA properties size {}", props_size));
  std::array<uint8_t, 13> alone{};
  std::memcpy(alone.data(), head.data() + 4, 5);
  uint64_t size = (entry.flags & kFlagLzmaEndMarker) ? UINT64_MAX : dst.size();
  for (int i = 0; i < 8; ++i) alone[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, memory_limit) != LZMA_OK) return err("liblzma could not start");
  LzmaEnd end{s};
  Output out(dst, progress);
  return run_lzma(s, in, next, avail, alone, out, "LZMA");
}

Status decode_zstd(ChunkReader& chunks, std::span<uint8_t> dst, uint64_t memory_limit, DecodeProgress* progress) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) return err("out of memory");
  struct Free {
    ZSTD_DCtx* d;
    ~Free() { ZSTD_freeDCtx(d); }
  } free_ctx{dctx};
  int window_log = 10;
  while (window_log < 31 && (uint64_t{2} << window_log) <= memory_limit) ++window_log;
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log);
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_stableOutBuffer, 1);
  uint8_t none = 0;
  ZSTD_outBuffer ob{dst.empty() ? &none : dst.data(), dst.size(), 0};
  Input in(chunks);
  const uint8_t* next = nullptr;
  size_t avail = 0;
  size_t last = 1;  // 0 once a frame was completely decoded and flushed
  for (;;) {
    if (auto f = in.fill(next, avail); !f) return f;
    if (avail == 0 && in.done()) {
      if (last != 0) return err(kCompressedTruncated);
      return ob.pos == ob.size ? Status{} : err(kDecodedShorter);
    }
    // Small pieces of input keep each call's output, and so the published
    // progress, in small steps.
    ZSTD_inBuffer ib{next, std::min<size_t>(avail, 128 << 10), 0};
    const size_t out_before = ob.pos;
    last = ZSTD_decompressStream(dctx, &ob, &ib);
    if (progress && ob.pos > out_before && !ZSTD_isError(last)) progress->publish(ob.pos);
    if (ZSTD_isError(last)) {
      if (ZSTD_getErrorCode(last) == ZSTD_error_dstSize_tooSmall) return err(kDecodedLonger);
      return Err(fmt::format("invalid Zstandard data: {}", ZSTD_getErrorName(last)));
    }
    next += ib.pos;
    avail -= ib.pos;
    // No progress with input at hand: the data wants more room than declared.
    if (ib.pos == 0 && ob.pos == out_before && avail > 0) return err(kDecodedLonger);
  }
}

}  // namespace

bool method_supported(uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz: return true;
    default: return false;
  }
}

Status decode_entry(const ZipEntry& entry, ChunkReader& in, std::span<uint8_t> out, uint64_t memory_limit,
                    DecodeProgress* progress) {
  switch (entry.method) {
    case kStored: return decode_stored(in, out, progress);
    case kDeflate: return decode_zlib_deflate(in, out, progress);
    case kDeflate64: return inflate_into(in, out, DeflateVariant::kDeflate64, progress);
    case kBzip2: return decode_bzip2(in, out, progress);
    case kLzma: return decode_lzma(entry, in, out, memory_limit, progress);
    case kZstd: return decode_zstd(in, out, memory_limit, progress);
    case kXz: return decode_xz(in, out, memory_limit, progress);
    default: return Err(fmt::format("unsupported compression method {}", entry.method));
  }
}

}  // namespace dz::zip
