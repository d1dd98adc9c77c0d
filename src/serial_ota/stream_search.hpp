#pragma once
// Searching console output as it arrives: each new piece is searched together
// with the last (longest pattern - 1) bytes before it, so a chatty console
// costs time in proportion to its output, not to its square. The results are
// those of a search of the whole output so far.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dz::serial_ota {

struct TokenHit {
  size_t token = 0;  // index in the list
  size_t end = 0;    // offset just past the match, counted in the piece that completed it
};

class TokenScanner {
 public:
  explicit TokenScanner(std::vector<std::string> tokens);
  // The first token of the list (list order, not position) that the output
  // holds once this piece is added. Once a hit has been reported the caller
  // stops feeding.
  std::optional<TokenHit> feed(std::span<const uint8_t> piece);

 private:
  std::vector<std::string> tokens_;
  size_t carry_ = 0;
  std::string tail_;
};

// Finds the first "FWVER " line of the output and parses it once its line
// feed has come.
struct ConsoleVersion;
class FwverScanner {
 public:
  FwverScanner();
  // The version once the first version line is complete and names one.
  std::optional<ConsoleVersion> feed(std::span<const uint8_t> piece);

 private:
  TokenScanner start_;
  bool collecting_ = false;
  bool done_ = false;
  std::string line_;
};

// Output kept for a report: appends, keeping at least the last `keep` bytes.
class OutputTail {
 public:
  explicit OutputTail(size_t keep) : keep_(keep) {}
  void append(std::span<const uint8_t> piece);
  // The last `keep` bytes (all of them when fewer came).
  std::vector<uint8_t> bytes() const;
  // The last n bytes of what is kept.
  std::vector<uint8_t> last(size_t n) const;

 private:
  size_t keep_;
  std::vector<uint8_t> data_;
};

}  // namespace dz::serial_ota
