// The readers of the account service's answers and the writers of what the
// page receives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/account_client.hpp"
#include "cloud/account_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)dz::cloud::read_account_lookup(body);
  (void)dz::cloud::read_api_error(body);
  // The user is optional even in an envelope that was read, so both are tested before the session
  // is built and written out.
  if (auto envelope = dz::cloud::read_user_envelope(body); envelope && envelope->user) {
    (void)dz::to_compact(dz::cloud::to_json(dz::cloud::AuthSession{*envelope->user, "t", "https://g.example"}));
  }
  dz::platform::HttpResponse answer;
  // Keeps the status within 400 to 599, the client and server errors: a 250-byte input gives 450.
  answer.status = 400 + static_cast<int>(size % 200);
  answer.body = std::string(body);
  (void)dz::cloud::account_api_error(answer);
  return 0;
}
