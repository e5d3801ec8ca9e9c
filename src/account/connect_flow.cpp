#include "account/connect_flow.h"

#include <cstdio>

#include "account/field_encryption.h"
#include "account/link_constants.h"
#include "platform/crypto.h"
#include "platform/secret_memory.h"
#include "util/base64.h"

namespace lumora {

std::string linkDigits(std::string_view code) {
  std::string input(kLinkDigitsPrefix);
  input += code;
  Sha256Digest digest = sha256(input);
  uint32_t number = (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) |
                    uint32_t{digest[3]};
  char text[8];
  std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(number % 10000));
  return text;
}

PendingLink makeLink(int64_t nowMs) {
  std::vector<uint8_t> codeBytes = secureRandomBytes(16);
  std::string code;
  for (uint8_t byte : codeBytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    code += pair;
  }
  PendingLink link;
  link.secret = base64UrlEncode(secureRandomBytes(32));
  link.digits = linkDigits(code);
  link.code = std::move(code);
  link.createdAtMs = nowMs;
  return link;
}

std::string connectLanguage(std::string_view localeName) {
  if (localeName.size() < 2) return "en";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(localeName[0]) == 'r' && lower(localeName[1]) == 'u' ? "ru" : "en";
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (kept) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

std::string connectAddress(std::string_view siteUrl, std::string_view language, const PendingLink& link,
                           std::string_view deviceName) {
  std::string address(siteUrl);
  address += "/";
  address += language;
  address += "/connect#c=" + link.code + "&s=" + link.secret + "&n=" + percentEncode(deviceName);
  return address;
}

std::optional<std::vector<uint8_t>> linkWrappingKey(std::string_view secret, std::string_view code) {
  std::optional<std::vector<uint8_t>> inputKey = base64UrlDecode(secret);
  if (!inputKey) return std::nullopt;
  return hkdfSha256(*inputKey, bytesOf(kLinkWrapSalt), bytesOf(code), kAesKeyBytes);
}

std::optional<std::string> unwrapDataKey(std::string_view secret, std::string_view code,
                                         std::string_view wrappedKey) {
  std::optional<std::vector<uint8_t>> wrappingKey = linkWrappingKey(secret, code);
  if (!wrappingKey) return std::nullopt;
  std::optional<std::string> keyText = decryptField(*wrappingKey, wrappedKey, wrappedKeyAssociatedData(code));
  wipeSecret(*wrappingKey);
  if (!keyText) return std::nullopt;
  std::optional<std::vector<uint8_t>> key = decodeAccountKey(*keyText);
  wipeSecret(*keyText);
  if (!key) return std::nullopt;
  std::string encoded = base64Encode(*key);
  wipeSecret(*key);
  return encoded;
}

}  // namespace lumora
