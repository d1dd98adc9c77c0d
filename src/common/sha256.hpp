#pragma once
// SHA-256 digests as 64 lower-case hexadecimal characters.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace dz {

// A digest over bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const uint8_t> bytes);
  std::string hex();  // ends the digest

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace dz
