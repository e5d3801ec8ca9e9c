#pragma once

#include <string_view>

#include "platform/text.h"
#include "util/text.h"

namespace lumora {

// One-sided trims for the naming rules (Unicode White_Space, as trimWhiteSpace).
inline std::string_view trimStart(std::string_view text) {
  std::string_view both = trimWhiteSpace(text);
  if (both.empty()) return {};
  return text.substr(static_cast<std::size_t>(both.data() - text.data()));
}

inline std::string_view trimEnd(std::string_view text) {
  std::string_view both = trimWhiteSpace(text);
  if (both.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(both.data() - text.data()) + both.size());
}

// The text after the last occurrence of `separator`; all of the text when there is none.
inline std::string_view afterLast(std::string_view text, std::string_view separator) {
  std::size_t at = text.rfind(separator);
  return at == std::string_view::npos ? text : text.substr(at + separator.size());
}

}  // namespace lumora
