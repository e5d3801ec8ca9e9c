#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace lumora {
namespace {

std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return bytes;
}

TEST(Crypto, Sha256MatchesPublishedDigests) {
  Sha256Digest abc = sha256("abc");
  EXPECT_EQ(std::vector<uint8_t>(abc.begin(), abc.end()),
            hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  Sha256Digest empty = sha256("");
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.end()),
            hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(Crypto, HkdfMatchesRfc5869Cases) {
  // Test cases 1 and 3 of RFC 5869 (the second with empty salt and info).
  auto one = hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                        hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one,
            hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
  auto three = hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {}, {}, 42);
  ASSERT_TRUE(three);
  EXPECT_EQ(*three,
            hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
  EXPECT_FALSE(hkdfSha256(hex("00"), {}, {}, 255 * 32 + 1));
}

TEST(Crypto, AesGcmMatchesKnownVectorAndOpensOnlyUnchanged) {
  // AES-256-GCM with an all-zero key and nonce over 16 zero bytes (McGrew and Viega, test case 14).
  std::vector<uint8_t> key(32, 0), nonce(12, 0), plain(16, 0);
  auto sealed = aesGcmSeal(key, nonce, plain, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
  EXPECT_EQ(aesGcmOpen(key, nonce, *sealed, {}), plain);

  std::vector<uint8_t> ad = {'a', 'd'};
  auto bound = aesGcmSeal(key, nonce, plain, ad);
  ASSERT_TRUE(bound);
  EXPECT_FALSE(aesGcmOpen(key, nonce, *bound, {}));
  for (std::size_t at : {std::size_t{0}, bound->size() - 1}) {  // a bit of the ciphertext, a bit of the tag
    std::vector<uint8_t> changed = *bound;
    changed[at] ^= 1;
    EXPECT_FALSE(aesGcmOpen(key, nonce, changed, ad)) << at;
  }
  std::vector<uint8_t> otherKey(32, 1);
  EXPECT_FALSE(aesGcmOpen(otherKey, nonce, *bound, ad));
  EXPECT_FALSE(aesGcmOpen(key, nonce, std::vector<uint8_t>(15, 0), ad));
  EXPECT_FALSE(aesGcmSeal(std::vector<uint8_t>(16, 0), nonce, plain, {}));
  EXPECT_FALSE(aesGcmSeal(key, std::vector<uint8_t>(16, 0), plain, {}));
}

TEST(Crypto, UuidsAreVersionFourAndDistinct) {
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = newUuidV4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace lumora
