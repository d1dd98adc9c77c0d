/*
 * Searches console output piece by piece for fixed words and for the first version line, and keeps
 * a bounded tail of it for reports. A token scanner joins the saved end of the earlier output to
 * each new piece, so a word split between reads is found. The version scanner uses one to find the
 * mark, then gathers bytes up to the line feed and hands the line to the parser. Both carry state
 * between calls, so pieces must be fed in arrival order.
 */
#include "serial_ota/stream_search.hpp"

#include <algorithm>

#include "serial_ota/fwver.hpp"

namespace dz::serial_ota {

TokenScanner::TokenScanner(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {
  for (const auto& token : tokens_) carry_ = std::max(carry_, token.empty() ? size_t{0} : token.size() - 1);
}

std::optional<TokenHit> TokenScanner::feed(std::span<const uint8_t> piece) {
  std::string window = tail_;
  window.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const size_t at = window.find(tokens_[i]);
    if (at != std::string::npos) {
      const size_t end = at + tokens_[i].size();
      // The end is counted in the new piece, not the window: for "vsync" split as "..vsy" and "nc
      // 60", the tail is ".vsy", the match ends at 6 in the window, and 6 - 4 gives 2.
      return TokenHit{i, end > tail_.size() ? end - tail_.size() : 0};
    }
  }
  tail_ = window.size() > carry_ ? window.substr(window.size() - carry_) : window;
  return std::nullopt;
}

FwverScanner::FwverScanner() : start_({std::string(kFwverMark)}) {}

std::optional<ConsoleVersion> FwverScanner::feed(std::span<const uint8_t> piece) {
  if (done_) return std::nullopt;
  if (!collecting_) {
    auto hit = start_.feed(piece);
    if (!hit) return std::nullopt;
    collecting_ = true;
    line_ = kFwverMark;
    // The mark is already in line_, so the part of it in this piece is dropped; the rest may hold
    // the line feed and is searched at once.
    piece = piece.subspan(hit->end);
  }
  const auto feed = std::find(piece.begin(), piece.end(), uint8_t{'\n'});
  if (feed == piece.end()) {
    line_.append(piece.begin(), piece.end());
    return std::nullopt;
  }
  line_.append(piece.begin(), feed + 1);
  // Only the first version line counts, whatever it holds: the line as it
  // came, from its mark to its line feed, is what parse_fwver_line reads.
  done_ = true;
  return parse_fwver_line(line_);
}

void OutputTail::append(std::span<const uint8_t> piece) {
  data_.insert(data_.end(), piece.begin(), piece.end());
  // Trimmed in batches so that each byte moves only a few times.
  if (data_.size() > 2 * keep_) data_.erase(data_.begin(), data_.end() - static_cast<std::ptrdiff_t>(keep_));
}

std::vector<uint8_t> OutputTail::bytes() const { return last(keep_); }

std::vector<uint8_t> OutputTail::last(size_t n) const {
  // Up to twice keep_ bytes may be stored between trims, so the count is also capped at keep_ to
  // hide the surplus.
  const size_t count = std::min({n, keep_, data_.size()});
  return std::vector<uint8_t>(data_.end() - static_cast<std::ptrdiff_t>(count), data_.end());
}

}  // namespace dz::serial_ota
