#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::devserver {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t count);
// 32 random bytes in URL-safe base64 without padding: access, refresh, session and link tokens.
std::string randomToken();
// The SHA-256 digest as 64 lower-case hexadecimal digits; tokens are stored only in this form.
std::string sha256Hex(std::string_view text);

std::string base64Encode(const Bytes& bytes);
// Standard alphabet, exact padding required.
std::optional<Bytes> base64Decode(std::string_view text);
// URL-safe alphabet, no padding allowed.
std::optional<Bytes> base64UrlDecode(std::string_view text);

// The four digits both screens show for a link code.
std::string linkDigits(std::string_view code);

// The data key wrapped for a link as the connect page wraps it: HKDF-SHA-256 of the secret
// (salt: the shared label, info: the code) as the key of AES-256-GCM, associated data
// "device|<code>", plaintext the data key's base64 text, written in the "enc1:" form.
std::optional<std::string> wrapDataKey(std::string_view dataKeyBase64, std::string_view secret,
                                       std::string_view code);

}  // namespace lumora::devserver
