/*
 * Encodes bytes as a Deflate64 stream whose blocks take turns being stored, fixed and dynamic, so
 * that one stream exercises all three. parse() first turns the whole input into literals and
 * matches; deflate64_encode then cuts that list into blocks and writes them through a single
 * BitWriter, which carries the bit position from block to block. Matches may reach back into
 * earlier blocks of any kind.
 */
#include "support/firmware/deflate64_encoder.hpp"

#include <algorithm>
#include <array>

#include "upgrade_service/firmware_files/zip/deflate_tables.hpp"

namespace dz::zip::testing {
namespace {

constexpr size_t kWindow = 65536;
constexpr size_t kMinMatch = 3;
// The longest length code 285 can carry: base 3 plus 65535 from its 16 extra bits.
constexpr size_t kMaxMatch = 65538;

using namespace deflate_tables;

// Fills each byte from its lowest bit up. byte() bypasses the bits still being gathered, so
// align() must come before it.
class BitWriter {
 public:
  void put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      acc_ |= ((value >> i) & 1u) << fill_;
      if (++fill_ == 8) flush_byte();
    }
  }
  // A Huffman code is sent most significant bit first.
  void put_code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) put((code >> i) & 1u, 1);
  }
  void align() {
    if (fill_) flush_byte();
  }
  void byte(uint8_t b) { out_.push_back(b); }
  std::vector<uint8_t> take() {
    align();
    return std::move(out_);
  }

 private:
  void flush_byte() {
    out_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    fill_ = 0;
  }
  std::vector<uint8_t> out_;
  uint32_t acc_ = 0;
  unsigned fill_ = 0;
};

// Gives codes in order of length, then of symbol: lengths {2, 1, 2} yield 10, 0 and 11 in binary.
// Lengths must stay below 16, the size of the count table.
template <size_t N>
std::array<uint32_t, N> canonical(const std::array<uint8_t, N>& lengths) {
  std::array<uint32_t, 16> count{}, next{};
  for (auto l : lengths) ++count[l];
  // Symbols of length 0 have no code and must not shift the first code of length 1.
  count[0] = 0;
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::array<uint32_t, N> codes{};
  for (size_t s = 0; s < N; ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

struct Code {
  std::array<uint8_t, 288> lit_len{};
  std::array<uint32_t, 288> lit{};
  std::array<uint8_t, 32> dist_len{};
  std::array<uint32_t, 32> dist{};
};

Code fixed_code() {
  Code c;
  // Symbols 286 and 287 are never sent, but their 8-bit lengths count: without them the 9-bit
  // codes would not start at 400.
  for (int i = 0; i < 288; ++i) c.lit_len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  c.dist_len.fill(5);
  c.lit = canonical(c.lit_len);
  c.dist = canonical(c.dist_len);
  return c;
}

// A complete code over 286 literal/length and 32 distance symbols that differs
// from the fixed one: literals 9 bits, lengths 6 bits (284 and 285: 5 bits).
Code dynamic_code() {
  // The literal/length code is exactly full: 256/512 + 28/64 + 2/32 = 1.
  Code c;
  for (int i = 0; i < 256; ++i) c.lit_len[i] = 9;
  for (int i = 256; i < 284; ++i) c.lit_len[i] = 6;
  c.lit_len[284] = c.lit_len[285] = 5;
  c.dist_len.fill(5);
  c.lit = canonical(c.lit_len);
  c.dist = canonical(c.dist_len);
  return c;
}

struct Symbol {
  uint32_t length;  // 0 for a literal
  uint32_t value;   // the literal byte, or the distance
  size_t start;     // position in the input
};

void put_symbol(BitWriter& w, const Code& c, const Symbol& s, Deflate64Stats& st) {
  if (s.length == 0) {
    w.put_code(c.lit[s.value], c.lit_len[s.value]);
    return;
  }
  if (s.length > 258) {
    // Only code 285 reaches past 258: base 3 with 16 extra bits.
    ++st.long_lengths;
    w.put_code(c.lit[285], c.lit_len[285]);
    w.put(s.length - kDeflate64LongBase, kDeflate64LongExtra);
  } else {
    // Code 284 covers 227 to 258 in Deflate64 (its five extra bits reach 258).
    int li = 0;
    while (li < 27 && kLengthBase[li + 1] <= s.length) ++li;
    // The search stops at index 27, code 284, so 285 is kept for the long form. Length 258 goes
    // out as 284 with 258 - 227 = 31 in its extra bits.
    w.put_code(c.lit[257 + li], c.lit_len[257 + li]);
    w.put(s.length - kLengthBase[li], kLengthExtra[li]);
  }
  int di = 0;
  while (di < 31 && kDistBase[di + 1] <= s.value) ++di;
  // Codes 30 and 31 exist only in Deflate64 and hold distances above 32768; 40000 is code 30 with
  // 7231 as extra bits.
  if (di >= 30) ++st.far_distances;
  w.put_code(c.dist[di], c.dist_len[di]);
  w.put(s.value - kDistBase[di], kDistExtra[di]);
}

// Each count is sent less its minimum: 257 literal/length codes, 1 distance code, 4 code-length
// entries.
void put_dynamic_header(BitWriter& w, const Code& c) {
  w.put(286 - 257, 5);
  w.put(32 - 1, 5);
  w.put(19 - 4, 4);
  // Code-length code: symbols 0 to 15 with four bits each.
  for (uint8_t sym : kCodeLengthOrder) w.put(sym < 16 ? 4 : 0, 3);
  // With sixteen symbols of four bits each, the canonical code of a length is the length itself.
  auto put_len = [&](uint8_t len) { w.put_code(len, 4); };
  for (int i = 0; i < 286; ++i) put_len(c.lit_len[i]);
  for (int i = 0; i < 32; ++i) put_len(c.dist_len[i]);
}

// Greedy search over hash chains: head holds the newest position for a hash, prev the one before
// it, in a ring of kWindow slots.
std::vector<Symbol> parse(std::span<const uint8_t> data) {
  std::vector<Symbol> out;
  std::vector<int64_t> head(1 << 16, -1), prev(kWindow, -1);
  auto hash = [&](size_t i) {
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & 0xFFFF;
  };
  auto insert = [&](size_t i) {
    // The hash reads three bytes, so the last two positions are never entered.
    if (i + kMinMatch > data.size()) return;
    const auto h = hash(i);
    prev[i % kWindow] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  size_t i = 0;
  while (i < data.size()) {
    size_t best_len = 0, best_dist = 0;
    if (i + kMinMatch <= data.size()) {
      int64_t cand = head[hash(i)];
      for (int chain = 0; chain < 24 && cand >= 0; ++chain) {
        const size_t c = static_cast<size_t>(cand);
        // Chains run from newer to older, so later candidates would be farther still. A distance
        // of exactly 65536 is allowed; position i is inserted only after its search, so that
        // candidate's link is not yet overwritten.
        if (i - c > kWindow) break;
        const size_t limit = std::min(kMaxMatch, data.size() - i);
        // A match may run past i into the bytes it produces: 100 equal bytes become one literal
        // and a match of length 99 at distance 1.
        size_t len = 0;
        while (len < limit && data[c + len] == data[i + len]) ++len;
        // Only a strictly longer match wins, so the nearest of equal ones is kept.
        if (len > best_len) {
          best_len = len;
          best_dist = i - c;
          if (len == limit) break;
        }
        const int64_t p = prev[c % kWindow];
        // Links must lead strictly backwards, which guarantees that the walk ends.
        if (p >= cand) break;
        cand = p;
      }
    }
    if (best_len >= kMinMatch) {
      out.push_back({static_cast<uint32_t>(best_len), static_cast<uint32_t>(best_dist), i});
      const size_t end = i + best_len;
      // Positions inside the match are entered too, so later matches can start there.
      for (; i < end; ++i) insert(i);
    } else {
      out.push_back({0, data[i], i});
      insert(i);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> deflate64_encode(std::span<const uint8_t> data, size_t symbols_per_block, Deflate64Stats* stats) {
  Deflate64Stats st;
  const std::vector<Symbol> symbols = parse(data);
  const Code fixed = fixed_code();
  const Code dynamic = dynamic_code();
  BitWriter w;
  size_t next = 0;
  int kind = 0;
  // A value of 0 would never advance the loop below.
  symbols_per_block = std::max<size_t>(symbols_per_block, 1);
  // The body runs once even for empty input, giving a final stored block of length 0.
  do {
    const size_t end = std::min(symbols.size(), next + symbols_per_block);
    const bool last = end == symbols.size();
    // Symbol starts turn the block's symbol range into the input bytes that a stored block copies.
    const size_t from = next < symbols.size() ? symbols[next].start : data.size();
    const size_t to = end < symbols.size() ? symbols[end].start : data.size();
    const int this_kind = kind++ % 3;
    if (this_kind == 0) {
      // Stored: the raw bytes of the same stretch, in pieces of at most 65535.
      size_t p = from;
      do {
        const size_t n = std::min<size_t>(65535, to - p);
        // The final flag belongs only on the last piece of the last block, since a decoder stops
        // there.
        const bool final_piece = last && p + n == to;
        w.put(final_piece ? 1 : 0, 1);
        w.put(0, 2);
        w.align();
        w.byte(static_cast<uint8_t>(n));
        w.byte(static_cast<uint8_t>(n >> 8));
        // The length is followed by its one's complement, which lets a decoder check it.
        w.byte(static_cast<uint8_t>(~n));
        w.byte(static_cast<uint8_t>(~n >> 8));
        for (size_t k = 0; k < n; ++k) w.byte(data[p + k]);
        p += n;
        ++st.stored_blocks;
      } while (p < to);
    } else {
      const Code& c = this_kind == 1 ? fixed : dynamic;
      w.put(last ? 1 : 0, 1);
      w.put(this_kind == 1 ? 1 : 2, 2);
      if (this_kind == 2) put_dynamic_header(w, c);
      for (size_t k = next; k < end; ++k) put_symbol(w, c, symbols[k], st);
      w.put_code(c.lit[256], c.lit_len[256]);
      ++(this_kind == 1 ? st.fixed_blocks : st.dynamic_blocks);
    }
    next = end;
  } while (next < symbols.size());
  if (stats) *stats = st;
  return w.take();
}

}  // namespace dz::zip::testing
