#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Names that say what the user does leave the computer only as "enc1" texts:
// "enc1:" + base64(12-byte nonce) + "." + base64(AES-256-GCM ciphertext and 16-byte tag), both in
// the standard alphabet with padding. The associated data binds each value to its record and
// member, so a value moved to another row or member no longer opens.
namespace lumora {

inline constexpr std::string_view kEncryptedPrefix = "enc1:";

// What a sealing failure is reported as; the value it was for must then not be sent at all.
inline constexpr std::string_view kSealingFailed = "sealing failed";

// Encrypts under a 32-byte key with a fresh random nonce; nothing when the cipher refuses (a
// key of another size, a missing or broken cryptography library).
std::optional<std::string> encryptField(std::span<const uint8_t> key, std::string_view plaintext,
                                        std::string_view associatedData);
// The plaintext, or nothing when the text is not a well-formed "enc1" text, the key or the
// associated data differ, or the plaintext is not UTF-8. Never says which.
std::optional<std::string> decryptField(std::span<const uint8_t> key, std::string_view text,
                                        std::string_view associatedData);

// The account's data key from its base64 text; nothing unless it is strict base64 of 32 bytes.
std::optional<std::vector<uint8_t>> decodeAccountKey(std::string_view keyText);

// Associated-data texts, the parts joined by the shared separator.
std::string activityAssociatedData(std::string_view segmentId, std::string_view member);
std::string ruleAssociatedData(std::string_view ruleId);
std::string goalNameAssociatedData(std::string_view goalId);
std::string goalDescriptionAssociatedData(std::string_view goalId);
std::string deviceNameAssociatedData(std::string_view deviceId);
std::string wrappedKeyAssociatedData(std::string_view linkCode);

}  // namespace lumora
