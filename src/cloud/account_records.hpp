#pragma once
// The records of the account service: what its answers carry (lookup, user
// envelope, error body) and what the page receives (the user and the
// sign-in). Read strictly: exact keys, unknown keys skipped, a key twice or a
// value of the wrong type refuses the whole body. Written compactly with
// absent optional members left out.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace dz::cloud {

struct AccountLookup {
  std::string home_region;
  std::string auth_base_url;
  bool operator==(const AccountLookup&) const = default;
};

struct AuthUser {
  std::string id;
  std::string name;
  std::string identifier;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> avatar_url;
  std::optional<std::string> avatar;
  std::optional<std::string> picture;
  std::optional<std::string> photoUrl;
  std::optional<std::string> photo_url;
  std::string email;
  std::string region;
  std::string phone;
  std::string phoneCountryCode;
  std::string phoneNumber;
  std::string phoneE164;
  std::string emailVerifiedAt;
  std::string phoneVerifiedAt;
  std::string company;
  std::string address;
  std::string invoiceTitle;
  std::string createdAt;
  bool operator==(const AuthUser&) const = default;
};

struct UserEnvelope {
  std::optional<AuthUser> user;
};

struct ApiError {
  std::optional<std::string> error;
  std::optional<std::string> code;
};

struct AuthSession {
  AuthUser user;
  std::string token;
  std::string apiBase;
};

// The read of a body fails with the reader's own text; callers put their
// parse-failure text around it.
Result<AccountLookup> read_account_lookup(std::string_view body);
Result<UserEnvelope> read_user_envelope(std::string_view body);
Result<ApiError> read_api_error(std::string_view body);
Result<AuthUser> read_auth_user(const Json& value);

Json to_json(const AuthUser& user);
Json to_json(const AuthSession& session);

}  // namespace dz::cloud
