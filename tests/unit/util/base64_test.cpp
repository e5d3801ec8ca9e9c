#include "util/base64.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesRfc4648Vectors) {
  struct Case {
    std::string_view plain, standard, urlSafe;
  };
  for (const Case& c :
       {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"}, Case{"foo", "Zm9v", "Zm9v"},
        Case{"foob", "Zm9vYg==", "Zm9vYg"}, Case{"\xfb\xff\xbf", "+/+/", "-_-_"}}) {
    EXPECT_EQ(base64Encode(bytes(c.plain)), c.standard);
    EXPECT_EQ(base64UrlEncode(bytes(c.plain)), c.urlSafe);
    EXPECT_EQ(base64Decode(c.standard), bytes(c.plain)) << c.standard;
    EXPECT_EQ(base64UrlDecode(c.urlSafe), bytes(c.plain)) << c.urlSafe;
  }
}

TEST(Base64, StandardDecoderRefusesEveryOtherSpelling) {
  for (std::string_view text : {
           "Zg",            // padding missing
           "Zg=",           // padding short
           "Zg===",         // padding long
           "Zh==",          // unused low bits set
           "Zm9=",          // unused low bits set, one "="
           "Zm9v\n",        // white space
           " Zm9v",         // white space
           "Zm=v",          // "=" inside
           "-_-_",          // URL-safe alphabet
           "Zm9vYg==Zg==",  // padding in the middle
           "====",
           "Z",
       }) {
    EXPECT_FALSE(base64Decode(text)) << text;
  }
}

TEST(Base64, UrlSafeDecoderRefusesPaddingAndTheStandardAlphabet) {
  for (std::string_view text : {"Zg==", "Zg=", "+/+/", "Zh", "Zm9", "Z", "Zm9v Yg"}) {
    EXPECT_FALSE(base64UrlDecode(text)) << text;
  }
  std::vector<uint8_t> secret(32);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 37 + 11);
  std::string text = base64UrlEncode(secret);
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(base64UrlDecode(text), secret);
}

}  // namespace
}  // namespace lumora
