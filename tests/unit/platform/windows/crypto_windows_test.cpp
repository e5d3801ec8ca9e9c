// BCrypt against published vectors beyond those every platform checks (crypto_test.cpp): HKDF's
// expansion over several blocks with long inputs, and AES-256-GCM with associated data.

#include <gtest/gtest.h>

#include "platform/crypto.h"

namespace lumora {
namespace {

std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::vector<uint8_t> counting(uint8_t from, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(from + i);
  return bytes;
}

TEST(BcryptVectors, HkdfOfLongInputsMatchesRfc5869CaseTwo) {
  auto okm = hkdfSha256(counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82);
  ASSERT_TRUE(okm);
  EXPECT_EQ(*okm, hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                      "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                      "cc30c58179ec3e87c14c01d5c1f3434f1d87"));
  // The longest output RFC 5869 allows, and one byte fewer, end alike.
  auto longest = hkdfSha256(counting(0, 22), {}, {}, 255 * 32);
  auto shorter = hkdfSha256(counting(0, 22), {}, {}, 255 * 32 - 1);
  ASSERT_TRUE(longest && shorter);
  EXPECT_TRUE(std::equal(shorter->begin(), shorter->end(), longest->begin()));
  EXPECT_FALSE(hkdfSha256(counting(0, 22), {}, {}, 0));
}

TEST(BcryptVectors, AesGcmWithAssociatedDataMatchesTestCaseSixteen) {
  // McGrew and Viega, "The Galois/Counter Mode of Operation", test case 16 (AES-256).
  const auto key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto nonce = hex("cafebabefacedbaddecaf888");
  const auto plain = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  const auto associated = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const auto expected = hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                            "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
                            "76fc6ece0f4e1768cddf8853bb2d551b");
  auto sealed = aesGcmSeal(key, nonce, plain, associated);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, expected);
  EXPECT_EQ(aesGcmOpen(key, nonce, expected, associated), plain);
  auto otherData = associated;
  otherData.back() ^= 1;
  EXPECT_FALSE(aesGcmOpen(key, nonce, expected, otherData));
  // Nothing but the tag: an empty message opens to nothing, a changed tag does not open.
  auto empty = aesGcmSeal(key, nonce, {}, associated);
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), kGcmTagBytes);
  EXPECT_EQ(aesGcmOpen(key, nonce, *empty, associated), std::vector<uint8_t>());
  (*empty)[3] ^= 0x80;
  EXPECT_FALSE(aesGcmOpen(key, nonce, *empty, associated));
}

TEST(BcryptVectors, RandomBytesDiffer) {
  std::vector<uint8_t> a = secureRandomBytes(32);
  std::vector<uint8_t> b = secureRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(secureRandomBytes(0).empty());
}

}  // namespace
}  // namespace lumora
