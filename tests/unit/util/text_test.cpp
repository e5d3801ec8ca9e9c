#include "util/text.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace lumora {
namespace {

TEST(Text, LowerCaseIsFullUnicode) {
  EXPECT_EQ(toLowerUnicode("YouTube ПРОЕКТ"), "youtube проект");
  EXPECT_EQ(toLowerUnicode("\xC4\xB0"), "i\xCC\x87");  // İ lowers to two code points
  EXPECT_EQ(toLowerUnicode("ÀÉÎ"), "àéî");
}

TEST(Text, TrimUsesTheWhiteSpaceProperty) {
  // No-break space, ideographic space, line separator and tab are all white space.
  EXPECT_EQ(trimWhiteSpace("\xC2\xA0\xE3\x80\x80 a b\t\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trimWhiteSpace("   "), "");
  // A zero-width space is not white space.
  EXPECT_EQ(trimWhiteSpace("\xE2\x80\x8B"
                           "x"),
            "\xE2\x80\x8B"
            "x");
}

TEST(Text, AsciiTextGetsTheSameAnswersAsTheUnicodeRules) {
  // Plain ASCII takes a short path; text with any other character goes through ICU.
  for (int c = 0; c < 128; ++c) {
    std::string ascii = std::string(1, static_cast<char>(c)) + "e";
    std::string unicode = std::string(1, static_cast<char>(c)) + "\xC3\xA9";  // é
    EXPECT_EQ(trimWhiteSpace(ascii).size() == 1, trimWhiteSpace(unicode).size() == 2) << c;
    EXPECT_EQ(toLowerUnicode(ascii).substr(0, 1), toLowerUnicode(unicode).substr(0, 1)) << c;
  }
}

TEST(Text, CharacterClassesAndCounts) {
  EXPECT_TRUE(isAlphabetic(U'я'));
  EXPECT_FALSE(isAlphabetic(U'7'));
  EXPECT_TRUE(isNumeric(U'7'));
  EXPECT_TRUE(isNumeric(U'Ⅻ'));  // letter number
  EXPECT_TRUE(isNumeric(U'½'));  // other number
  EXPECT_FALSE(isNumeric(U'x'));
  EXPECT_EQ(characterCount("aя😀"), 3u);
  EXPECT_EQ(characterCount("a\xff"
                           "b"),
            3u);
}

TEST(Text, ConversionsReplaceWhatIsBroken) {
  EXPECT_EQ(validUtf8("a\xff"), "a\xEF\xBF\xBD");
  EXPECT_TRUE(isValidUtf8("я😀"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));  // overlong
  std::u16string utf16 = u"a\xD83D\xDE00";
  EXPECT_EQ(utf16ToUtf8(utf16), "a😀");
  std::u16string lone = u"x";
  lone.push_back(static_cast<char16_t>(0xD800));
  EXPECT_EQ(utf16ToUtf8(lone), "x\xEF\xBF\xBD");
  EXPECT_TRUE(equalsIgnoringAsciiCase("Chrome.EXE", "chrome.exe"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("chrome.exe", "chrome.ex"));
  EXPECT_TRUE(startsWithIgnoringAsciiCase("HTTPS://a.example/", "https://"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("http:", "http://"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("\xC4\xB0ttps://", "https://"));  // no Unicode folding
}

TEST(Text, WithoutExeSuffixDropsOneExeInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"chrome.exe", "chrome"},
      {"Steam.EXE", "Steam"},
      {"x.Exe", "x"},
      {"a.exe.exe", "a.exe"},
      {".exe", ""},
      {"exe", "exe"},
      {"firefox", "firefox"},
      {"notes.exe.txt", "notes.exe.txt"},
      {"setup.ex", "setup.ex"},
      {"", ""},
  };
  for (auto [name, stem] : cases) EXPECT_EQ(withoutExeSuffix(name), stem) << name;
}

}  // namespace
}  // namespace lumora
