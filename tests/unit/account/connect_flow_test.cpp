#include "account/connect_flow.h"

#include <gtest/gtest.h>

#include <regex>

#include "account/field_encryption.h"
#include "util/base64.h"

namespace lumora {
namespace {

TEST(ConnectFlow, DigitsMatchAnIndependentComputation) {
  // Computed with another SHA-256 over "LUMORA:" + code; the last shows the leading zeros.
  EXPECT_EQ(linkDigits("0123456789abcdef0123456789abcdef"), "9556");
  EXPECT_EQ(linkDigits("ffffffffffffffffffffffffffffffff"), "0097");
  EXPECT_EQ(linkDigits("000000000000000000000000000000d6"), "0003");
}

TEST(ConnectFlow, NewLinksHaveTheirFormsAndDiffer) {
  PendingLink first = makeLink(1000);
  PendingLink second = makeLink(1000);
  EXPECT_TRUE(std::regex_match(first.code, std::regex("[0-9a-f]{32}"))) << first.code;
  EXPECT_TRUE(std::regex_match(first.secret, std::regex("[A-Za-z0-9_-]{43}"))) << first.secret;
  EXPECT_EQ(base64UrlDecode(first.secret)->size(), 32u);
  EXPECT_EQ(first.digits, linkDigits(first.code));
  EXPECT_EQ(first.createdAtMs, 1000);
  EXPECT_NE(first.code, second.code);
  EXPECT_NE(first.secret, second.secret);
}

TEST(ConnectFlow, LanguageFromLocaleName) {
  struct Case {
    std::string_view locale, language;
  };
  for (const Case& c : {Case{"ru_RU.UTF-8", "ru"}, Case{"RU", "ru"}, Case{"rU-ru", "ru"}, Case{"en_US", "en"},
                        Case{"de", "en"}, Case{"r", "en"}, Case{"", "en"}, Case{"uk_UA", "en"}}) {
    EXPECT_EQ(connectLanguage(c.locale), c.language) << c.locale;
  }
}

TEST(ConnectFlow, AddressCarriesCodeSecretAndEncodedName) {
  PendingLink link{"0123456789abcdef0123456789abcdef", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "9556",
                   0};
  EXPECT_EQ(connectAddress("https://lumora.app", "ru", link, "My PC Д~_.-"),
            "https://lumora.app/ru/connect#c=0123456789abcdef0123456789abcdef"
            "&s=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8&n=My%20PC%20%D0%94~_.-");
  EXPECT_EQ(percentEncode("a&b=c#d/e+f%"), "a%26b%3Dc%23d%2Fe%2Bf%25");
}

TEST(ConnectFlow, UnwrapsAKeyWrappedByAnIndependentImplementation) {
  // HKDF-SHA-256 and AES-GCM from another library, as the site's page does them.
  const std::string secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  const std::string code = "0123456789abcdef0123456789abcdef";
  const std::string wrapped =
      "enc1:oKGio6Slpqeoqaqr.8+BV8JlAOvIqMONtznNoaodnQ1JCzAgBRwLdOO00LZD2Op6jejcBsmpWcKVoPhAk+"
      "672pI4MtljRMGpn";
  std::optional<std::vector<uint8_t>> wrappingKey = linkWrappingKey(secret, code);
  ASSERT_TRUE(wrappingKey);
  EXPECT_EQ(base64Encode(*wrappingKey), "gJLyhisp1HPgGiUx+o4xXU+V8do+tXDKhqCwGpqGuKQ=");
  EXPECT_EQ(unwrapDataKey(secret, code, wrapped), "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=");

  // Another link's code, a secret with padding, or a wrapped value that is not a 32-byte key.
  EXPECT_FALSE(unwrapDataKey(secret, "1123456789abcdef0123456789abcdef", wrapped));
  EXPECT_FALSE(unwrapDataKey(secret + "=", code, wrapped));
  EXPECT_FALSE(unwrapDataKey(
      secret, code,
      encryptField(*wrappingKey, base64Encode(std::vector<uint8_t>(16, 1)), wrappedKeyAssociatedData(code))
          .value()));
  EXPECT_FALSE(unwrapDataKey(
      secret, code, encryptField(*wrappingKey, "not base64", wrappedKeyAssociatedData(code)).value()));
}

}  // namespace
}  // namespace lumora
