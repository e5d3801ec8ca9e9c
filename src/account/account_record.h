#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// The connected account: where its backend is, who the user is, the session's tokens and the
// account's data key.
struct Account {
  std::string url;
  std::string anonKey;
  std::string userId;
  std::string email;
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresAtMs = 0;
  std::string key;
  bool operator==(const Account&) const = default;
};

}  // namespace lumora
