#include "common/sha256.hpp"

// The plain digest interface rather than EVP: EVP brings in the whole provider
// machinery, whose tables the headless program would have to map and
// relocate at every start, while this one is a few kilobytes with the same
// hardware-accelerated code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace dz {

struct Sha256::Context {
  SHA256_CTX state;
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) { SHA256_Init(&ctx_->state); }
Sha256::~Sha256() = default;

void Sha256::update(std::span<const uint8_t> bytes) { SHA256_Update(&ctx_->state, bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &ctx_->state);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hex();
}

}  // namespace dz
