// The Unicode tables that Windows uses instead of ICU give ICU's answers: every code point's
// White_Space, Alphabetic and numeric category and its lower case, and the final sigma in context.

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include "platform/windows/unicode_tables.h"

namespace lumora {
namespace {

std::u32string icuLower(std::u32string_view text) {
  icu::UnicodeString unicode;
  for (char32_t c : text) unicode.append(static_cast<UChar32>(c));
  unicode.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) out += unicode.char32At(i);
  return out;
}

TEST(UnicodeTables, EveryCodePointAsIcuHasIt) {
  int differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF && differences < 20; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto u = static_cast<UChar32>(c);
    const int8_t type = u_charType(u);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    const std::u32string one(1, c);
    const bool same = unicode_tables::isWhiteSpace(c) == static_cast<bool>(u_isUWhiteSpace(u)) &&
                      unicode_tables::isAlphabetic(c) == static_cast<bool>(u_isUAlphabetic(u)) &&
                      unicode_tables::isNumeric(c) == numeric && unicode_tables::lowerCase(one) == icuLower(one);
    if (!same) {
      ++differences;
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
    }
  }
}

TEST(UnicodeTables, FinalSigmaAndMappingsToSeveralCodePointsInContext) {
  const std::u32string cases[] = {
      U"ΟΔΟΣ",  U"Σ",   U"ΟΔΟΣ ΣΟΣ.", U"ΑΣ'Α",      U"ΑΣ'",     U"Α'Σ",  U"ΣΑ",   U"a Σ b",
      U"ΑΣ\u0301", U"Α\u0345Σ", U"x\u0345Σ ", U"İSTANBUL", U"İ\u0301Σ", U"\uFFFDΣ", U"ΑΣ\u00AD",
  };
  for (const std::u32string& text : cases) {
    EXPECT_EQ(unicode_tables::lowerCase(text), icuLower(text)) << text.size();
  }
}

}  // namespace
}  // namespace lumora
