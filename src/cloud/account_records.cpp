/*
 * Turns the account service's JSON bodies into records, and users and sessions back into JSON. A
 * body reader parses strictly, demands an object, picks out the members it knows and ignores the
 * rest; the first bad member ends the read and the half-filled record is dropped. Users are
 * handled through three tables that tie a JSON key to an AuthUser field. read_auth_user and
 * to_json walk the same tables in the same order, so a member added to a table is both read and
 * written.
 */
#include "cloud/account_records.hpp"

#include <span>

#include "common/json_read.hpp"

namespace dz::cloud {
namespace {

using json_read::invalid_type;

// One body as one JSON value: nothing but white space after it, no key twice.
Result<Json> parse_body(std::string_view body) { return json_read::parse_strict(body); }

// `out` is changed only on success.
Result<void> read_text(const Json& value, std::string& out) {
  auto text = json_read::read_string(value);
  if (!text) return Err(std::move(text.error()));
  out = std::move(*text);
  return {};
}

// Null is accepted and clears the field, so null and an absent member end up alike.
Result<void> read_text_or_null(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  auto text = json_read::read_string(value);
  if (!text) return Err(std::move(text.error()));
  out = std::move(*text);
  return {};
}

// `field` is a pointer to member, applied as user.*member.field, so one loop can fill many fields.
// `required` matters only when the key is absent; a member that is present with a wrong type fails
// either way.
struct TextMember {
  std::string_view key;
  std::string AuthUser::*field;
  bool required;
};

struct AvatarMember {
  std::string_view key;
  std::optional<std::string> AuthUser::*field;
};

constexpr TextMember kHeadMembers[] = {
    {"id", &AuthUser::id, true},
    {"name", &AuthUser::name, true},
    {"identifier", &AuthUser::identifier, true},
};

// Each spelling has its own field, so a picture address is written back under the key it came
// with.
constexpr AvatarMember kAvatarMembers[] = {
    {"avatarUrl", &AuthUser::avatarUrl}, {"avatar_url", &AuthUser::avatar_url}, {"avatar", &AuthUser::avatar},
    {"picture", &AuthUser::picture},     {"photoUrl", &AuthUser::photoUrl},     {"photo_url", &AuthUser::photo_url},
};

// An absent member leaves its field as AuthUser starts it. These are read by read_text and not by
// read_text_or_null, which is kept for the avatar members.
constexpr TextMember kTailMembers[] = {
    {"email", &AuthUser::email, false},
    {"region", &AuthUser::region, false},
    {"phone", &AuthUser::phone, false},
    {"phoneCountryCode", &AuthUser::phoneCountryCode, false},
    {"phoneNumber", &AuthUser::phoneNumber, false},
    {"phoneE164", &AuthUser::phoneE164, false},
    {"emailVerifiedAt", &AuthUser::emailVerifiedAt, false},
    {"phoneVerifiedAt", &AuthUser::phoneVerifiedAt, false},
    {"company", &AuthUser::company, false},
    {"address", &AuthUser::address, false},
    {"invoiceTitle", &AuthUser::invoiceTitle, false},
    {"createdAt", &AuthUser::createdAt, false},
};

// The table's order decides which fault is reported first: {"id":1} fails on the type of "id"
// before the absent "name" is noticed.
Result<void> read_text_members(const Json& object, AuthUser& user, std::span<const TextMember> members) {
  for (const auto& member : members) {
    auto it = object.find(member.key);
    if (it == object.end()) {
      if (member.required) return Err(json_read::missing_field(member.key));
      continue;
    }
    if (auto read = read_text(*it, user.*member.field); !read) return read;
  }
  return {};
}

}  // namespace

// Head, avatar and tail members are read in that order, and the first failure is the one returned.
Result<AuthUser> read_auth_user(const Json& value) {
  if (!value.is_object()) return Err(invalid_type(value, "struct AuthUser"));
  AuthUser user;
  if (auto read = read_text_members(value, user, kHeadMembers); !read) return Err(std::move(read.error()));
  for (const auto& member : kAvatarMembers) {
    if (auto it = value.find(member.key); it != value.end()) {
      if (auto read = read_text_or_null(*it, user.*member.field); !read) return Err(std::move(read.error()));
    }
  }
  if (auto read = read_text_members(value, user, kTailMembers); !read) return Err(std::move(read.error()));
  return user;
}

// Both members may be absent, so {} is a valid lookup; a member that is present must be text.
// choose_login_base copes with values that name no known site.
Result<AccountLookup> read_account_lookup(std::string_view body) {
  auto json = parse_body(body);
  if (!json) return Err(std::move(json.error()));
  if (!json->is_object()) return Err(invalid_type(*json, "struct AccountLookup"));
  AccountLookup lookup;
  if (auto it = json->find("home_region"); it != json->end()) {
    if (auto read = read_text(*it, lookup.home_region); !read) return Err(std::move(read.error()));
  }
  if (auto it = json->find("auth_base_url"); it != json->end()) {
    if (auto read = read_text(*it, lookup.auth_base_url); !read) return Err(std::move(read.error()));
  }
  return lookup;
}

Result<UserEnvelope> read_user_envelope(std::string_view body) {
  auto json = parse_body(body);
  if (!json) return Err(std::move(json.error()));
  if (!json->is_object()) return Err(invalid_type(*json, "struct UserEnvelope"));
  UserEnvelope envelope;
  // Absent and null both mean no user and are a success, which callers test through
  // `envelope.user`. A user that is present but malformed fails the whole envelope.
  if (auto it = json->find("user"); it != json->end() && !it->is_null()) {
    auto user = read_auth_user(*it);
    if (!user) return Err(std::move(user.error()));
    envelope.user = std::move(*user);
  }
  return envelope;
}

// Both members may be absent or null. A wrong type in either, as in {"error":1}, fails the whole
// read, and account_api_error then uses the status text.
Result<ApiError> read_api_error(std::string_view body) {
  auto json = parse_body(body);
  if (!json) return Err(std::move(json.error()));
  if (!json->is_object()) return Err(invalid_type(*json, "struct ApiError"));
  ApiError error;
  if (auto it = json->find("error"); it != json->end()) {
    if (auto read = read_text_or_null(*it, error.error); !read) return Err(std::move(read.error()));
  }
  if (auto it = json->find("code"); it != json->end()) {
    if (auto read = read_text_or_null(*it, error.code); !read) return Err(std::move(read.error()));
  }
  return error;
}

Json to_json(const AuthUser& user) {
  Json out = Json::object();
  for (const auto& member : kHeadMembers) out[std::string(member.key)] = user.*member.field;
  for (const auto& member : kAvatarMembers) {
    // Unset avatar members are left out and not written as null, whereas head and tail members are
    // written even when empty.
    if (const auto& value = user.*member.field) out[std::string(member.key)] = *value;
  }
  for (const auto& member : kTailMembers) out[std::string(member.key)] = user.*member.field;
  return out;
}

Json to_json(const AuthSession& session) {
  Json out = Json::object();
  // Uses the overload above, so unset avatar members are left out here too.
  out["user"] = to_json(session.user);
  out["token"] = session.token;
  out["apiBase"] = session.apiBase;
  return out;
}

}  // namespace dz::cloud
