#include "account/field_encryption.h"

#include <gtest/gtest.h>

#include "util/base64.h"

namespace lumora {
namespace {

const std::vector<uint8_t> kKey(32, 7);

TEST(FieldEncryption, FreshNonceEveryTimeAndBothOpen) {
  std::string ad = activityAssociatedData("0a1b2c3d-1700000000000", "app");
  std::string first = encryptField(kKey, "firefox", ad).value();
  std::string second = encryptField(kKey, "firefox", ad).value();
  EXPECT_NE(first, second);
  EXPECT_EQ(decryptField(kKey, first, ad), "firefox");
  EXPECT_EQ(decryptField(kKey, second, ad), "firefox");
  // Ten bytes give 5 + 16 + 1 + 4 * ceil(26 / 3) characters.
  EXPECT_EQ(encryptField(kKey, "0123456789", ad).value().size(), 58u);
}

TEST(FieldEncryption, ValueIsBoundToItsRowAndMember) {
  std::string sealed = encryptField(kKey, "github.com", activityAssociatedData("dev1-100", "app")).value();
  EXPECT_FALSE(decryptField(kKey, sealed, activityAssociatedData("dev1-100", "site")));
  EXPECT_FALSE(decryptField(kKey, sealed, activityAssociatedData("dev1-101", "app")));
  EXPECT_FALSE(decryptField(std::vector<uint8_t>(32, 8), sealed, activityAssociatedData("dev1-100", "app")));
  EXPECT_EQ(decryptField(kKey, sealed, activityAssociatedData("dev1-100", "app")), "github.com");
}

TEST(FieldEncryption, AssociatedDataTexts) {
  EXPECT_EQ(activityAssociatedData("0a1b2c3d-1700000000000", "app"), "activity|0a1b2c3d-1700000000000|app");
  EXPECT_EQ(ruleAssociatedData("r1"), "rule|r1");
  EXPECT_EQ(goalNameAssociatedData("g1"), "goal|g1");
  EXPECT_EQ(goalDescriptionAssociatedData("g1"), "goal|g1|description");
  EXPECT_EQ(deviceNameAssociatedData("0a1b2c3d"), "device|0a1b2c3d");
  EXPECT_EQ(wrappedKeyAssociatedData("c0de"), "device|c0de");
}

TEST(FieldEncryption, OpensAValueSealedElsewhere) {
  // Sealed by an independent AES-GCM implementation: zero key and nonce, "device|0a1b2c3d".
  std::vector<uint8_t> zeroKey(32, 0);
  EXPECT_EQ(decryptField(zeroKey, "enc1:AAAAAAAAAAAAAAAA.HgeQjZ3Ru9DWyRVrakq9yO2wmTBxQBwc5uTYCYXpaJNR/so=",
                         deviceNameAssociatedData("0a1b2c3d")),
            "Рабочий ПК");
}

TEST(FieldEncryption, AKeyOfAnotherSizeSealsNothing) {
  for (std::size_t size : {0u, 16u, 31u, 33u}) {
    EXPECT_FALSE(encryptField(std::vector<uint8_t>(size, 1), "firefox", ruleAssociatedData("r1"))) << size;
  }
}

TEST(FieldEncryption, MalformedTextsGiveNoValue) {
  std::string ad = ruleAssociatedData("r1");
  std::string good = encryptField(kKey, "x", ad).value();
  std::string nonce = good.substr(5, 16);
  std::string sealed = good.substr(22);
  std::string emptySealed = encryptField(kKey, "", ad).value();
  EXPECT_EQ(emptySealed.size(), 5u + 16 + 1 + 24);  // the tag alone
  EXPECT_EQ(decryptField(kKey, emptySealed, ad), "");

  std::string elevenBytes = base64Encode(std::vector<uint8_t>(11, 1));
  std::string thirteenBytes = base64Encode(std::vector<uint8_t>(13, 1));
  std::string unpaddedNonce = base64Encode(std::vector<uint8_t>(11, 1)).substr(0, 15);
  std::string badUtf8 = encryptField(kKey, "\xff\xfe", ad).value();
  for (const std::string& text : {
           std::string("enc1:"),
           std::string("enc1"),
           "ENC1:" + nonce + "." + sealed,
           "enc1:" + nonce + sealed,                  // no separator
           "enc1:" + unpaddedNonce + "." + sealed,    // nonce without its padding
           "enc1:" + elevenBytes + "." + sealed,      // 11-byte nonce
           "enc1:" + thirteenBytes + "." + sealed,    // 13-byte nonce
           "enc1:" + nonce + "." + sealed + ".AAAA",  // the second "." stays in the sealed part
           "enc1:" + nonce + "." + base64Encode(std::vector<uint8_t>(15, 0)),  // shorter than a tag
           badUtf8,
       }) {
    EXPECT_FALSE(decryptField(kKey, text, ad)) << text;
  }
}

TEST(FieldEncryption, AccountKeyMustBeStrictBase64OfThirtyTwoBytes) {
  std::string key = base64Encode(std::vector<uint8_t>(32, 9));
  EXPECT_EQ(decodeAccountKey(key), std::vector<uint8_t>(32, 9));
  EXPECT_FALSE(decodeAccountKey(key.substr(0, 43)));  // padding missing
  EXPECT_FALSE(decodeAccountKey(base64Encode(std::vector<uint8_t>(31, 9))));
  EXPECT_FALSE(decodeAccountKey(base64Encode(std::vector<uint8_t>(33, 9))));
  EXPECT_FALSE(decodeAccountKey(""));
}

}  // namespace
}  // namespace lumora
