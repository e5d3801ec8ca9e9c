#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// A connect flow in progress, with the digits the window shows.
struct PendingLink {
  std::string code;    // 16 random bytes as 32 lower-case hexadecimal digits
  std::string secret;  // 32 random bytes, URL-safe base64 without padding; never sent but in the address
  std::string digits;  // four decimal digits, the same on the site
  int64_t createdAtMs = 0;
  // The address the browser opens, with the secret in its fragment. It goes to the browser only
  // once the site has bound the code to this device, so nobody who learns it can claim it first.
  std::string address{};
  bool opened = false;
  bool operator==(const PendingLink&) const = default;
};

// A link expires when it is older than this.
inline constexpr int64_t kLinkLifetimeMs = 600000;

}  // namespace lumora
