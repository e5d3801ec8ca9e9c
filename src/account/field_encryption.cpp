#include "account/field_encryption.h"

#include <initializer_list>

#include "account/link_constants.h"
#include "platform/crypto.h"
#include "util/base64.h"
#include "util/text.h"

namespace lumora {
namespace {

std::string joinAssociatedData(std::initializer_list<std::string_view> parts) {
  std::string text;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) text += kAssociatedDataSeparator;
    text += part;
    first = false;
  }
  return text;
}

}  // namespace

std::optional<std::string> encryptField(std::span<const uint8_t> key, std::string_view plaintext,
                                        std::string_view associatedData) {
  std::vector<uint8_t> nonce = secureRandomBytes(kGcmNonceBytes);
  std::optional<std::vector<uint8_t>> sealed =
      aesGcmSeal(key, nonce, bytesOf(plaintext), bytesOf(associatedData));
  // The caller gives up what it was sending: a name must never leave in any other form.
  if (!sealed) return std::nullopt;
  return std::string(kEncryptedPrefix) + base64Encode(nonce) + "." + base64Encode(*sealed);
}

std::optional<std::string> decryptField(std::span<const uint8_t> key, std::string_view text,
                                        std::string_view associatedData) {
  if (!text.starts_with(kEncryptedPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kEncryptedPrefix.size());
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::optional<std::vector<uint8_t>> nonce = base64Decode(rest.substr(0, dot));
  std::optional<std::vector<uint8_t>> sealed = base64Decode(rest.substr(dot + 1));
  if (!nonce || !sealed || nonce->size() != kGcmNonceBytes) return std::nullopt;
  std::optional<std::vector<uint8_t>> plain = aesGcmOpen(key, *nonce, *sealed, bytesOf(associatedData));
  if (!plain) return std::nullopt;
  std::string result(plain->begin(), plain->end());
  if (!isValidUtf8(result)) return std::nullopt;
  return result;
}

std::optional<std::vector<uint8_t>> decodeAccountKey(std::string_view keyText) {
  std::optional<std::vector<uint8_t>> key = base64Decode(keyText);
  if (!key || key->size() != kAesKeyBytes) return std::nullopt;
  return key;
}

std::string activityAssociatedData(std::string_view segmentId, std::string_view member) {
  return joinAssociatedData({kActivityLabel, segmentId, member});
}
std::string ruleAssociatedData(std::string_view ruleId) { return joinAssociatedData({kRuleLabel, ruleId}); }
std::string goalNameAssociatedData(std::string_view goalId) {
  return joinAssociatedData({kGoalLabel, goalId});
}
std::string goalDescriptionAssociatedData(std::string_view goalId) {
  return joinAssociatedData({kGoalLabel, goalId, "description"});
}
std::string deviceNameAssociatedData(std::string_view deviceId) {
  return joinAssociatedData({kDeviceLabel, deviceId});
}
std::string wrappedKeyAssociatedData(std::string_view linkCode) {
  return joinAssociatedData({kDeviceLabel, linkCode});
}

}  // namespace lumora
