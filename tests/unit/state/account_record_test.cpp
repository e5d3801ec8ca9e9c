#include "state/account_record.h"

#include <gtest/gtest.h>

#include "account/account_upkeep.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

Account sample() {
  return Account{"https://b.example",
                 "anon",
                 "u1",
                 "a@b.c",
                 "access",
                 "refresh",
                 1700000000000,
                 "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8="};
}

TEST(AccountRecord, JsonFormHasTheEightMembersInOrderAndNeedsAllOfThem) {
  Json json = accountToJson(sample());
  EXPECT_EQ(
      dumpCompact(json),
      R"({"url":"https://b.example","anon_key":"anon","user_id":"u1","email":"a@b.c","access_token":"access",)"
      R"("refresh_token":"refresh","expires_at_ms":1700000000000,"key":"ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8="})");
  json["extra"] = 1;
  EXPECT_EQ(accountFromJson(json), sample());
  for (const char* name :
       {"url", "anon_key", "user_id", "email", "access_token", "refresh_token", "expires_at_ms", "key"}) {
    Json missing = accountToJson(sample());
    missing.erase(name);
    EXPECT_FALSE(accountFromJson(missing)) << name;
  }
  Json wrongType = accountToJson(sample());
  wrongType["expires_at_ms"] = "1700000000000";
  EXPECT_FALSE(accountFromJson(wrongType));
}

TEST(AccountRecord, UnusableFilesMeanNotConnectedAndStayInPlace) {
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "account.bin";
  EXPECT_FALSE(loadAccount(systemFiles(), path));
  // Plain JSON is not a sealed file: a token in clear must never be accepted as an account.
  testing::writeFile(path, dumpCompact(accountToJson(sample())));
  EXPECT_FALSE(loadAccount(systemFiles(), path));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(AccountUpkeep, TokenExpiryFromExpiresIn) {
  struct Case {
    Json reply;
    int64_t expected;
  };
  const int64_t now = 1000000;
  for (const Case& c : {
           Case{Json::parse(R"({"expires_in":60})"), now + 60000},
           Case{Json::parse(R"({"expires_in":60.0})"), now + 60000},
           Case{Json::parse(R"({})"), now + 3600000},
           Case{Json::parse(R"({"expires_in":60.5})"), now + 3600000},
           Case{Json::parse(R"({"expires_in":"60"})"), now + 3600000},
           Case{Json::parse(R"({"expires_in":18446744073709551615})"), now + 3600000},
           Case{Json::parse(R"({"expires_in":1e30})"), now + 3600000},
           Case{Json::parse(R"({"expires_in":9223372036854775807})"), INT64_MAX},
           Case{Json(nullptr), now + 3600000},
       }) {
    EXPECT_EQ(tokenExpiryMs(c.reply, now), c.expected) << c.reply.dump();
  }
}

TEST(AccountUpkeep, OnlyFourHundredsOfRefreshRevoke) {
  for (const char* text : {"refresh 400", "refresh 401", "refresh 429", "refresh 499"})
    EXPECT_TRUE(isRevokingRefreshError(text)) << text;
  for (const char* text : {"refresh 503", "refresh ", "refresh", "Timeout was reached", "devices 401"})
    EXPECT_FALSE(isRevokingRefreshError(text)) << text;
}

}  // namespace
}  // namespace lumora
