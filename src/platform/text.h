#pragma once

#include <string>
#include <string_view>

namespace lumora {

// Unicode character properties over UTF-8 text, with the full rules of the Unicode standard on
// every platform (not the reduced rules of a system's own case mapping). Invalid UTF-8 in the
// input is read as U+FFFD. Any thread may call.

// Full Unicode lower case (one character may become several, as "İ" does).
std::string toLowerUnicode(std::string_view text);
// The White_Space property.
bool isWhiteSpace(char32_t c);
// The Alphabetic property, and the numeric general categories (Nd, Nl, No).
bool isAlphabetic(char32_t c);
bool isNumeric(char32_t c);
// Removes characters with the White_Space property from both ends.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace lumora
