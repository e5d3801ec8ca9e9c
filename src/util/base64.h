#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// The standard alphabet of RFC 4648 ("+", "/") padded with "=" to a multiple of four.
std::string base64Encode(std::span<const uint8_t> bytes);
// Strict: only the standard alphabet, exact padding, unused low bits of the last character zero,
// no white space. Anything else gives nothing, so each value has exactly one text.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// The URL-safe alphabet ("-", "_") without padding.
std::string base64UrlEncode(std::span<const uint8_t> bytes);
// Strict like base64Decode, and "=" is refused; a length of 1 modulo 4 is impossible.
std::optional<std::vector<uint8_t>> base64UrlDecode(std::string_view text);

}  // namespace lumora
