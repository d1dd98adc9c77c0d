/*
 * Feeds raw JSON bodies to the account readers and compares the compact text the writers give
 * back. One test covers the lookup and error bodies, the other takes users parsed from an envelope
 * on through to_json. The user with two pictures is also put into the session, so its read has to
 * succeed before the session text can be checked.
 */
#include "cloud/account_records.hpp"

#include <gtest/gtest.h>

namespace dz::cloud {
namespace {

TEST(AccountRecords, LookupAndErrorBodies) {
  EXPECT_FALSE(read_account_lookup(R"({"home_region":null})"));
  // Both values are equal, so it is the repeated key itself that refuses the body, not a conflict.
  EXPECT_FALSE(read_account_lookup(R"({"home_region":"cn","home_region":"cn"})"));
  EXPECT_FALSE(read_account_lookup(R"({} {})"));
  EXPECT_FALSE(read_account_lookup(R"([])"));
  EXPECT_EQ(*read_account_lookup(" {} \n"), AccountLookup{});
  // Keys match by case: "Home_region" is skipped as unknown and home_region stays empty.
  EXPECT_EQ(*read_account_lookup(R"({"Home_region":"cn","auth_base_url":"x","n":[1,{}]})"), (AccountLookup{"", "x"}));
  for (const char* body : {R"({"error":null,"code":null})", "{}"}) {
    auto error = read_api_error(body);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->error);
    EXPECT_FALSE(error->code);
  }
  EXPECT_FALSE(read_api_error(R"({"error":3})"));
}

TEST(AccountRecords, UserReadingAndWriting) {
  auto minimal = read_user_envelope(R"({"user":{"id":"1","name":"n","identifier":"i","avatarUrl":null,"x":1}})");
  ASSERT_TRUE(minimal) << minimal.error();
  ASSERT_TRUE(minimal->user);
  EXPECT_EQ(to_compact(to_json(*minimal->user)),
            R"({"id":"1","name":"n","identifier":"i","email":"","region":"","phone":"","phoneCountryCode":"",)"
            R"("phoneNumber":"","phoneE164":"","emailVerifiedAt":"","phoneVerifiedAt":"","company":"",)"
            R"("address":"","invoiceTitle":"","createdAt":""})");

  auto full = read_user_envelope(
      R"({"user":{"createdAt":"c","photo_url":"p","avatar":"a","identifier":"i","name":"n","id":"1"}})");
  ASSERT_TRUE(full);
  const std::string written = to_compact(to_json(*full->user));
  // The input names photo_url before avatar, so this order comes from the writer and not from the
  // body.
  EXPECT_LT(written.find("\"avatar\":\"a\""), written.find("\"photo_url\":\"p\""));
  EXPECT_LT(written.find("\"photo_url\""), written.find("\"email\""));

  // In order: identifier missing, null for a plain string, a number as id, "user" twice, a string
  // as user.
  const char* refused[] = {
      R"({"user":{"id":"1","name":"n"}})",
      R"({"user":{"id":"1","name":"n","identifier":"i","email":null}})",
      R"({"user":{"id":1,"name":"n","identifier":"i"}})",
      R"({"user":{"id":"1","name":"n","identifier":"i"},"user":{"id":"1","name":"n","identifier":"i"}})",
      R"({"user":"x"})",
  };
  for (const char* body : refused) EXPECT_FALSE(read_user_envelope(body)) << body;
  // A null user and an absent one both read well and leave the optional empty.
  EXPECT_FALSE(read_user_envelope(R"({"user":null})")->user);
  EXPECT_FALSE(read_user_envelope(R"({})")->user);

  AuthSession session{*full->user, "", "https://g.example"};
  const std::string text = to_compact(to_json(session));
  EXPECT_TRUE(text.starts_with("{\"user\":{\"id\":\"1\""));
  EXPECT_TRUE(text.ends_with(",\"token\":\"\",\"apiBase\":\"https://g.example\"}"));
}

}  // namespace
}  // namespace dz::cloud
