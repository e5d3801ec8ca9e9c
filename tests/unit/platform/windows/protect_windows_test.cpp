// account.bin on Windows: sealed with the data protection API for the signed-in user.

#include <gtest/gtest.h>

#include "platform/protect.h"

namespace lumora {
namespace {

TEST(Dpapi, OpensWhatItSealedAndRefusesWhatWasChanged) {
  const std::string plain = R"({"url":"https://b.example","key":"ключ"})" + std::string(1, '\0') + "tail";
  Result<std::string> sealed = protectForUser(plain);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->find("b.example"), std::string::npos);  // not in clear
  EXPECT_EQ(unprotectForUser(*sealed), plain);
  // Sealing twice gives other bytes that open the same.
  Result<std::string> again = protectForUser(plain);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);
  EXPECT_EQ(unprotectForUser(*again), plain);

  for (std::size_t at : {std::size_t{0}, sealed->size() / 2, sealed->size() - 1}) {
    std::string damaged = *sealed;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    EXPECT_FALSE(unprotectForUser(damaged)) << at;
  }
  EXPECT_FALSE(unprotectForUser(sealed->substr(0, sealed->size() - 1)));
  EXPECT_FALSE(unprotectForUser(""));
  EXPECT_FALSE(unprotectForUser("LMP1 not a blob of this system"));
}

}  // namespace
}  // namespace lumora
