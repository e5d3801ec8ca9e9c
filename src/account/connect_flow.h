#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// A connect flow in progress, with the digits the window shows.
struct PendingLink {
  std::string code;
  std::string secret;
  std::string digits;
  int64_t createdAtMs = 0;
  bool operator==(const PendingLink&) const = default;
};

}  // namespace lumora
