#pragma once

// Helpers shared by the fuzz targets: cutting one input into several texts, and the replies a
// scripted network gives.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "util/result.h"

namespace lumora::fuzz {

inline std::string_view textOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between NUL bytes; a text without NUL is one piece.
inline std::vector<std::string_view> splitAtNul(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = text.find('\0');
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// One reply as a piece of fuzz input: three digits, a space and the body ("200 [...]"); anything
// else is a request that failed before a status arrived.
inline Result<HttpResponse> replyOf(std::string_view piece) {
  if (piece.size() < 4 || piece[3] != ' ') return failure("connection reset");
  uint16_t status = 0;
  for (char c : piece.substr(0, 3)) {
    if (c < '0' || c > '9') return failure("connection reset");
    status = static_cast<uint16_t>(status * 10 + (c - '0'));
  }
  return HttpResponse{status, std::string(piece.substr(4))};
}

}  // namespace lumora::fuzz
