#pragma once

// Native messaging frames, as a browser writes them to the relay's standard input.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::testing {

// One frame: the body's length in four bytes of native (little-endian) order, then the body.
inline std::string frame(std::string_view body) {
  const auto n = static_cast<uint32_t>(body.size());
  std::string out{static_cast<char>(n & 0xff), static_cast<char>(n >> 8 & 0xff),
                  static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 24 & 0xff)};
  return out.append(body);
}

}  // namespace lumora::testing
