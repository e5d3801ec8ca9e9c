#include "browser/browser_state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace lumora {
namespace {

TEST(BrowserState, WritesMembersInFileOrder) {
  EXPECT_EQ(browserStateText(BrowserState{1700000000123, true, {}, "", {}}),
            R"({"atMs":1700000000123,"focused":true,"site":null,"title":"","channel":null})");
  EXPECT_EQ(browserStateText(BrowserState{5, false, "youtube.com", "Тест \"q\"", "Chan"}),
            R"({"atMs":5,"focused":false,"site":"youtube.com","title":"Тест \"q\"","channel":"Chan"})");
}

TEST(BrowserState, ReadsStrictly) {
  struct Case {
    const char* text;
    std::optional<BrowserState> expected;
  };
  const Case cases[] = {
      {R"({"atMs":7,"focused":true,"site":"a.com","title":"T","channel":"C"})",
       BrowserState{7, true, "a.com", "T", "C"}},
      {R"({"focused":false,"atMs":7})", BrowserState{7, false, {}, "", {}}},
      {R"( {"atMs":7,"focused":true,"site":null,"channel":null,"other":[1]} )",
       BrowserState{7, true, {}, "", {}}},
      {R"({"focused":true})", std::nullopt},
      {R"({"atMs":7})", std::nullopt},
      {R"({"atMs":"7","focused":true})", std::nullopt},
      {R"({"atMs":7.5,"focused":true})", std::nullopt},
      {R"({"atMs":7,"focused":1})", std::nullopt},
      {R"({"atMs":7,"focused":true,"title":null})", std::nullopt},
      {R"({"atMs":7,"focused":true,"site":3})", std::nullopt},
      {R"({"atMs":7,"focused":true,"channel":false})", std::nullopt},
      {R"({"atMs":7,"atMs":8,"focused":true})", std::nullopt},
      {R"({"atMs":7,"focused":true} x)", std::nullopt},
      {R"([{"atMs":7,"focused":true}])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseBrowserState(c.text), c.expected) << c.text;
}

TEST(BrowserState, ReadsTheMessagesOfTheExtension) {
  struct Case {
    const char* text;
    std::optional<BrowserState> expected;
  };
  const Case cases[] = {
      {R"({"focused":true})", BrowserState{0, true, {}, "", {}}},
      {R"({})", BrowserState{0, false, {}, "", {}}},
      {R"({"title":"News","site":"news","extra":1})", BrowserState{0, false, "news", "News", {}}},
      {R"({"title":"V","site":null,"channel":"Ch","focused":false})", BrowserState{0, false, {}, "V", "Ch"}},
      {R"({"title":null})", std::nullopt},
      {R"({"focused":"true"})", std::nullopt},
      {R"({"site":1})", std::nullopt},
      {R"({"channel":[]})", std::nullopt},
      {R"({"title":"a","title":"b"})", std::nullopt},
      {R"({"focused":true}{})", std::nullopt},
      {R"("text")", std::nullopt},
      {"", std::nullopt},
      {"{\"title\":\"\xff\"}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTabMessage(c.text), c.expected) << c.text;
}

TEST(BrowserState, FileIsNamedAfterTheBrowserInLowerCase) {
  EXPECT_EQ(browserStateFile("/d", "Chrome.EXE"), std::filesystem::path("/d/chrome.exe.json"));
  EXPECT_EQ(browserStateFile("/d", "chromium"), std::filesystem::path("/d/chromium.json"));
}

TEST(BrowserState, MissingOrDamagedFileReadsAsNothing) {
  testing::TempDir dir;
  EXPECT_FALSE(readBrowserState(systemFiles(), dir.path() / "none.json"));
  testing::writeFile(dir.path() / "torn.json", R"({"atMs":7,"focu)");
  EXPECT_FALSE(readBrowserState(systemFiles(), dir.path() / "torn.json"));
  EXPECT_FALSE(readBrowserState(systemFiles(), dir.path()));  // a folder
  testing::writeFile(dir.path() / "good.json", browserStateText(BrowserState{9, true, {}, "x", {}}));
  EXPECT_EQ(readBrowserState(systemFiles(), dir.path() / "good.json"), (BrowserState{9, true, {}, "x", {}}));
}

TEST(BrowserState, FolderLiesInTheDataDirectory) {
  testing::TempDir dir;
  testing::ScopedUserFolders folders(dir.path(), dir.path() / "config");
  EXPECT_EQ(browserStateDir(), dir.path() / "app.lumora.desktop" / "browser");
  testing::ScopedNoUserFolders none;
  if (!none.possible()) GTEST_SKIP() << "the system knows the data folder without the environment";
  EXPECT_FALSE(browserStateDir());
}

}  // namespace
}  // namespace lumora
