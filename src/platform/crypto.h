#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// Bytes from the operating system's cryptographically secure generator.
std::vector<uint8_t> secureRandomBytes(std::size_t count);
// The text form of a new random (version 4) UUID, lower case: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string newUuidV4();

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> data);
Sha256Digest sha256(std::string_view data);

// HKDF with SHA-256 (RFC 5869), extract and expand; nothing when the length is over 255 * 32.
std::optional<std::vector<uint8_t>> hkdfSha256(std::span<const uint8_t> inputKey,
                                               std::span<const uint8_t> salt, std::span<const uint8_t> info,
                                               std::size_t length);

// AES-256-GCM with a 12-byte nonce: the ciphertext followed by the 16-byte tag. Nothing when the
// key or the nonce has the wrong size.
std::optional<std::vector<uint8_t>> aesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                               std::span<const uint8_t> plaintext,
                                               std::span<const uint8_t> associatedData);
// The plaintext of ciphertext-and-tag; nothing when the tag does not verify, the sealed data is
// shorter than the tag, or the key or nonce has the wrong size.
std::optional<std::vector<uint8_t>> aesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                               std::span<const uint8_t> sealed,
                                               std::span<const uint8_t> associatedData);

// Views a text's bytes as bytes.
inline std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace lumora
