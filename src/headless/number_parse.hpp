#pragma once
// Decimal numbers of the command line, with the integer parser's texts:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "common/result.hpp"

namespace dz::headless {

inline constexpr std::string_view kEmptyNumber = "cannot parse integer from empty string";
inline constexpr std::string_view kInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kTooSmall = "number too small to fit in target type";

namespace detail {
// Digits only; `negative` counts towards the lower bound.
template <class T>
Result<T> parse_digits(std::string_view digits, bool negative) {
  if (digits.empty()) return Err(std::string(kInvalidDigit));
  using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
  Wide value = 0;
  // Digit by digit: the first problem met is the one reported.
  for (char c : digits) {
    if (c < '0' || c > '9') return Err(std::string(kInvalidDigit));
    const int d = c - '0';
    if (!negative) {
      if (value > (static_cast<Wide>(std::numeric_limits<T>::max()) - d) / 10) return Err(std::string(kTooLarge));
      value = value * 10 + d;
    } else {
      if (value < (static_cast<Wide>(std::numeric_limits<T>::min()) + d) / 10) return Err(std::string(kTooSmall));
      value = value * 10 - d;
    }
  }
  return static_cast<T>(value);
}
}  // namespace detail

// An unsigned decimal: an optional leading '+', then digits only.
template <class T>
Result<T> parse_unsigned(std::string_view text) {
  static_assert(std::is_unsigned_v<T>);
  if (text.empty()) return Err(std::string(kEmptyNumber));
  if (text.front() == '+') text.remove_prefix(1);
  return detail::parse_digits<T>(text, false);
}

// A signed decimal: an optional leading '+' or '-', then digits only.
template <class T>
Result<T> parse_signed(std::string_view text) {
  static_assert(std::is_signed_v<T>);
  if (text.empty()) return Err(std::string(kEmptyNumber));
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return detail::parse_digits<T>(text, negative);
}

}  // namespace dz::headless
