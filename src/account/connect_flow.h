#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/pending_link.h"

namespace lumora {

// A new link with fresh random code and secret.
PendingLink makeLink(int64_t nowMs);
// The four digits of a code: SHA-256 of the shared prefix and the code, its first four bytes as
// a big-endian number modulo 10000, with leading zeros.
std::string linkDigits(std::string_view code);

// "ru" when the locale name begins with "ru" in any letter case, "en" otherwise.
std::string connectLanguage(std::string_view localeName);
// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX" with upper-case hex.
std::string percentEncode(std::string_view text);
// siteUrl + "/<language>/connect#c=<code>&s=<secret>&n=<device name>". The fragment stays in the
// browser, so the secret never reaches the site's server.
std::string connectAddress(std::string_view siteUrl, std::string_view language, const PendingLink& link,
                           std::string_view deviceName);

// The key that wraps the account's data key for this link: HKDF-SHA-256 of the decoded secret
// with the shared salt and the code as info. Nothing when the secret is not strict URL-safe
// base64 without padding.
std::optional<std::vector<uint8_t>> linkWrappingKey(std::string_view secret, std::string_view code);
// Opens the data key the site wrapped for this link and gives it as standard base64 (44
// characters); nothing unless everything on the way works and the key has 32 bytes.
std::optional<std::string> unwrapDataKey(std::string_view secret, std::string_view code,
                                         std::string_view wrappedKey);

}  // namespace lumora
