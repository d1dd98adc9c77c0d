/*
 * Decodes a raw deflate or Deflate64 stream block by block into one fixed buffer. The Inflater's
 * run() reads each block header and either copies stored bytes or decodes symbols in codes(), with
 * fixed tables or with tables that dynamic() reads from the stream. All input passes through one
 * BitReader, which callers must refill before they peek or take bits, and which reports running
 * dry only through overrun(), so results count only once that was checked. Blocks share the write
 * position pos_, and matches may reach back across block borders.
 */
#include "upgrade_service/firmware_files/zip/inflate64.hpp"

#include <array>
#include <cstring>
#include <string>

#include "upgrade_service/firmware_files/zip/decode_errors.hpp"
#include "upgrade_service/firmware_files/zip/deflate_tables.hpp"

namespace dz::zip {
namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;

using namespace deflate_tables;

// A canonical Huffman code: a table for codes of up to kFastBits bits and the
// canonical counts for the longer ones.
struct Huffman {
  std::array<uint16_t, 1u << kFastBits> fast{};  // (length << 9) | symbol; 0 = longer or unused
  std::array<uint16_t, kMaxBits + 1> count{};
  std::array<uint16_t, 288> symbol{};

  // False for an over-subscribed code, or an incomplete one other than a
  // single one-bit code. A code without any symbol is valid but decodes nothing.
  bool build(const uint8_t* lengths, int n) {
    // The length counts and the fast table are wiped because lit_ and dist_ are rebuilt for each
    // dynamic block. The old symbol list may stay, since decode() reads only as much of it as the
    // counts allow.
    count.fill(0);
    fast.fill(0);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int max = 0;
    for (int len = 1; len <= kMaxBits; ++len)
      if (count[len]) max = len;
    if (max == 0) return true;
    // left is the number of codes still free at each length: it doubles with every added bit and
    // loses the codes used there. Lengths 1, 2, 2 give 2-1=1, then 2-2=0, a complete code. A
    // negative value means more codes than the bits can tell apart.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    if (left > 0 && max != 1) return false;
    // offs marks where each length's symbols start in the symbol array, which ends up sorted by
    // length, then by symbol. Lengths {2, 1, 2} for symbols 0 to 2 give the order 1, 0, 2 and the
    // codes 10, 0, 11.
    std::array<uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
    std::array<uint32_t, kMaxBits + 1> next_code{};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      next_code[len] = code;
      code = (code + count[len]) << 1;
    }
    for (int sym = 0; sym < n; ++sym) {
      const int len = lengths[sym];
      if (len == 0) continue;
      symbol[offs[len]++] = static_cast<uint16_t>(sym);
      const uint32_t c = next_code[len]++;
      if (len > kFastBits) continue;
      // Codes arrive first bit lowest, so the table index is the code reversed. Each possible
      // value of the bits behind it gets the same entry: the 2-bit code 10 becomes 01 and fills
      // slots 1, 5, 9 and so on, 256 in total.
      uint32_t rev = 0;
      for (int b = 0; b < len; ++b) rev |= ((c >> b) & 1u) << (len - 1 - b);
      const auto entry = static_cast<uint16_t>((len << 9) | sym);
      for (uint32_t i = rev; i < (1u << kFastBits); i += 1u << len) fast[i] = entry;
    }
    return true;
  }

  // Decodes from the low bits of `bits` (at least kMaxBits valid); returns the
  // symbol and sets `used`, or -1 for a code that is not in the table.
  int decode(uint64_t bits, unsigned& used) const {
    const uint16_t e = fast[bits & ((1u << kFastBits) - 1)];
    if (e) {
      used = e >> 9;
      return e & 511;
    }
    // The slow path adds one bit at a time. first is the lowest code of the current length and
    // index its place in symbol. With lengths {2, 1, 2} and bits 1, 1, length 1 fails, then code 3
    // minus first 2 plus index 1 picks symbol[2], which is 2.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1u);
      const int c = count[len];
      if (code - first < c) {
        used = static_cast<unsigned>(len);
        return symbol[index + code - first];
      }
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    return -1;
  }
};

// The input bits, least significant first. Past the end of the input it
// supplies zero bits and counts them, so running out shows as overrun().
class BitReader {
 public:
  explicit BitReader(ChunkReader& in) : in_(in) {}

  void refill() {
    // Fast path: loads 8 bytes at once, lowest byte first as on a little-endian host, but advances
    // only past those that fit whole. With 13 bits held, p_ moves 6 bytes and the count becomes
    // 61. Afterwards at least 56 bits are held.
    if (end_ - p_ >= 8) {
      uint64_t v;
      std::memcpy(&v, p_, 8);
      buf_ |= v << cnt_;
      p_ += (63 - cnt_) >> 3;
      cnt_ |= 56;
      // Keep only whole bytes: the buffer's top bits must be zero for the
      // byte-wise refill and the stored-block copy.
      buf_ &= (uint64_t{1} << cnt_) - 1;
      return;
    }
    // Near a chunk's end bytes are taken singly, so the buffer can span two chunks. Zero bits at
    // the end of input let decode() look ahead past the last real code without a special case.
    while (cnt_ <= 56) {
      if (p_ == end_ && !next_chunk()) {
        cnt_ += 8;
        phantom_ += 8;
        continue;
      }
      buf_ |= static_cast<uint64_t>(*p_++) << cnt_;
      cnt_ += 8;
    }
  }
  uint64_t peek() const { return buf_; }
  void drop(unsigned n) {
    buf_ >>= n;
    cnt_ -= n;
  }
  uint32_t bits(unsigned n) {
    const auto v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
    drop(n);
    return v;
  }
  unsigned count() const { return cnt_; }
  // The made-up zero bits sit above all real ones, so holding fewer bits than were made up means
  // that some of them were consumed. Merely peeking at them is no error.
  bool overrun() const { return cnt_ < phantom_; }
  const std::string& read_error() const { return read_error_; }

  // Copies `n` whole bytes of input to `dst`, after the bit buffer was aligned.
  bool copy_bytes(uint8_t* dst, size_t n) {
    while (n > 0 && cnt_ >= 8) {
      // A byte that would include made-up zeros is refused here, so padding never reaches the
      // output as data.
      if (cnt_ - 8 < phantom_) return false;
      *dst++ = static_cast<uint8_t>(bits(8));
      --n;
    }
    // Reading straight from the chunk is right only with an empty bit buffer. The alignment before
    // the call ensures that, because the loop above then takes every buffered byte.
    while (n > 0) {
      if (p_ == end_ && !next_chunk()) return false;
      const size_t take = std::min<size_t>(n, static_cast<size_t>(end_ - p_));
      std::memcpy(dst, p_, take);
      dst += take;
      p_ += take;
      n -= take;
    }
    return true;
  }

 private:
  bool next_chunk() {
    if (eof_) return false;
    auto chunk = in_.next();
    if (!chunk) {
      read_error_ = chunk.error();
      // A failed read ends the input just like a real end. The kept text lets truncated() report
      // the read error instead of short data.
      eof_ = true;
      return false;
    }
    if (chunk->empty()) {
      eof_ = true;
      return false;
    }
    p_ = chunk->data();
    end_ = p_ + chunk->size();
    return true;
  }

  ChunkReader& in_;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t buf_ = 0;
  unsigned cnt_ = 0;
  unsigned phantom_ = 0;
  bool eof_ = false;
  std::string read_error_;
};

class Inflater {
 public:
  Inflater(ChunkReader& in, std::span<uint8_t> out, DeflateVariant variant, DecodeProgress* progress)
      : br_(in),
        out_(out.data()),
        size_(out.size()),
        deflate64_(variant == DeflateVariant::kDeflate64),
        progress_(progress) {}

  Status run() {
    bool final_block = false;
    while (!final_block) {
      br_.refill();
      final_block = br_.bits(1) != 0;
      const uint32_t type = br_.bits(2);
      Status block;
      if (type == 0) {
        block = stored();
      } else if (type == 1) {
        if (!fixed_ready_) build_fixed();
        block = codes(fixed_lit_, fixed_dist_);
      } else if (type == 2) {
        block = dynamic();
      } else {
        block = fail("invalid block type");
      }
      if (!block) return block;
      // A block can appear to succeed on padding bits, so this check comes before its bytes are
      // published as final.
      if (br_.overrun()) return truncated();
      if (progress_) progress_->publish(pos_);
    }
    if (pos_ < size_) return Err(std::string(kDecodedShorter));
    return {};
  }

 private:
  std::unexpected<std::string> fail(std::string_view why) const {
    return Err(std::string(deflate64_ ? "invalid Deflate64 data: " : "invalid deflate data: ") + std::string(why));
  }
  std::unexpected<std::string> truncated() const {
    if (!br_.read_error().empty()) return Err(br_.read_error());
    return Err(std::string(kCompressedTruncated));
  }

  Status stored() {
    // Refills add whole bytes, so the count modulo 8 is what remains of the current byte. With 53
    // bits held, 5 are dropped and 48 stay.
    br_.drop(br_.count() & 7);
    br_.refill();
    const uint32_t len = br_.bits(16);
    const uint32_t nlen = br_.bits(16);
    if (br_.overrun()) return truncated();
    if ((len ^ 0xFFFF) != nlen) return fail("stored block length does not match its complement");
    if (len > size_ - pos_) return Err(std::string(kDecodedLonger));
    if (!br_.copy_bytes(out_ + pos_, len)) return truncated();
    pos_ += len;
    return {};
  }

  void build_fixed() {
    std::array<uint8_t, 288> lit{};
    for (int i = 0; i < 144; ++i) lit[i] = 8;
    for (int i = 144; i < 256; ++i) lit[i] = 9;
    for (int i = 256; i < 280; ++i) lit[i] = 7;
    for (int i = 280; i < 288; ++i) lit[i] = 8;
    std::array<uint8_t, 32> dist{};
    dist.fill(5);
    fixed_lit_.build(lit.data(), 288);
    fixed_dist_.build(dist.data(), 32);
    fixed_ready_ = true;
  }

  Status dynamic() {
    br_.refill();
    const unsigned nlit = br_.bits(5) + 257;
    const unsigned ndist = br_.bits(5) + 1;
    const unsigned ncode = br_.bits(4) + 4;
    if (nlit > 286 || ndist > (deflate64_ ? 32u : 30u)) return fail("too many length or distance symbols");
    std::array<uint8_t, 19> cl{};
    for (unsigned i = 0; i < ncode; ++i) {
      // Up to 19 lengths of 3 bits need 57 bits, more than one refill guarantees.
      if (br_.count() < 3) br_.refill();
      cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(br_.bits(3));
    }
    if (br_.overrun()) return truncated();
    Huffman clcode;
    if (!clcode.build(cl.data(), 19)) return fail("invalid code lengths set");
    // Literal and distance lengths form one run, so a repeat may cross from the first set into the
    // second. At most 286 + 32 = 318 entries are used.
    std::array<uint8_t, 320> lengths{};
    unsigned i = 0;
    while (i < nlit + ndist) {
      br_.refill();
      unsigned used = 0;
      const int sym = clcode.decode(br_.peek(), used);
      if (sym < 0) return fail("invalid code lengths code");
      br_.drop(used);
      if (sym < 16) {
        lengths[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t value = 0;
      unsigned repeat;
      if (sym == 16) {
        if (i == 0) return fail("repeat of a code length with no previous length");
        value = lengths[i - 1];
        repeat = 3 + br_.bits(2);
      } else if (sym == 17) {
        repeat = 3 + br_.bits(3);
      } else {
        repeat = 11 + br_.bits(7);
      }
      if (i + repeat > nlit + ndist) return fail("code lengths repeat past the last symbol");
      while (repeat--) lengths[i++] = value;
      if (br_.overrun()) return truncated();
    }
    if (br_.overrun()) return truncated();
    // Without a code for symbol 256 the block could never end properly.
    if (lengths[256] == 0) return fail("missing end-of-block code");
    if (!lit_.build(lengths.data(), static_cast<int>(nlit))) return fail("invalid literal/lengths set");
    if (!dist_.build(lengths.data() + nlit, static_cast<int>(ndist))) return fail("invalid distances set");
    return codes(lit_, dist_);
  }

  Status codes(const Huffman& lit, const Huffman& dist) {
    uint8_t* const out = out_;
    const size_t size = size_;
    size_t pos = pos_;
    for (;;) {
      br_.refill();
      unsigned used = 0;
      int sym = lit.decode(br_.peek(), used);
      if (sym < 0) return fail("invalid literal/length code");
      br_.drop(used);
      if (sym < 256) {
        if (pos >= size) return Err(std::string(kDecodedLonger));
        out[pos++] = static_cast<uint8_t>(sym);
        // A second literal without another refill: 56 bits hold two codes.
        const int sym2 = lit.decode(br_.peek(), used);
        // If the second symbol is not a literal, nothing is dropped, and the next round decodes it
        // again after a refill.
        if (sym2 >= 0 && sym2 < 256 && used <= br_.count()) {
          br_.drop(used);
          if (pos >= size) return Err(std::string(kDecodedLonger));
          out[pos++] = static_cast<uint8_t>(sym2);
        }
        if (br_.overrun()) break;
        continue;
      }
      if (sym == 256) break;
      // Publishing at most once per 256 KiB keeps wake-ups of waiting threads rare. Only matches
      // reach this test; run() publishes the rest at the end of the block.
      if (progress_ && pos - published_ >= kPublishStep) {
        progress_->publish(pos);
        published_ = pos;
      }
      sym -= 257;
      // The fixed code also assigns codes to symbols 286 and 287, which have no length and would
      // index past the tables.
      if (sym >= 29) return fail("invalid literal/length code");
      size_t len;
      if (sym == 28 && deflate64_) {
        len = kDeflate64LongBase + br_.bits(kDeflate64LongExtra);
      } else {
        len = kLengthBase[sym] + br_.bits(kLengthExtra[sym]);
      }
      // A distance takes up to 15 + 14 = 29 bits. After a plain deflate length at least 56 - 20 =
      // 36 remain, but a Deflate64 length can use 31 and leave 25.
      if (br_.count() < 32) br_.refill();
      int dsym = dist.decode(br_.peek(), used);
      if (dsym < 0) return fail("invalid distance code");
      br_.drop(used);
      if (dsym >= (deflate64_ ? 32 : 30)) return fail("invalid distance code");
      const size_t d = kDistBase[dsym] + br_.bits(kDistExtra[dsym]);
      if (br_.overrun()) break;
      if (d > pos) return fail("invalid distance too far back");
      // pos never exceeds size, so the subtraction cannot wrap. Together with the distance check
      // above it keeps both ends of the copy inside the buffer.
      if (len > size - pos) return Err(std::string(kDecodedLonger));
      uint8_t* dst = out + pos;
      const uint8_t* src = dst - d;
      if (d >= len) {
        std::memcpy(dst, src, len);
      } else if (d >= 8) {
        // Source and target overlap here, but they lie at least 8 bytes apart, so each 8-byte step
        // reads only bytes already written.
        size_t n = len;
        while (n >= 8) {
          std::memcpy(dst, src, 8);
          dst += 8;
          src += 8;
          n -= 8;
        }
        while (n--) *dst++ = *src++;
      } else {
        // A short distance repeats its own output, which needs byte order: distance 3 after "abc"
        // with length 7 writes "abcabca".
        for (size_t k = 0; k < len; ++k) dst[k] = src[k];
      }
      pos += len;
    }
    pos_ = pos;
    if (br_.overrun()) return truncated();
    return {};
  }

  BitReader br_;
  uint8_t* out_;
  size_t size_;
  size_t pos_ = 0;
  bool deflate64_;
  bool fixed_ready_ = false;
  DecodeProgress* progress_;
  size_t published_ = 0;
  static constexpr size_t kPublishStep = size_t{256} << 10;
  Huffman fixed_lit_, fixed_dist_, lit_, dist_;
};

}  // namespace

Status inflate_into(ChunkReader& in, std::span<uint8_t> out, DeflateVariant variant, DecodeProgress* progress) {
  return Inflater(in, out, variant, progress).run();
}

}  // namespace dz::zip
