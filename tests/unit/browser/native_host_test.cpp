#include "browser/native_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "support/native_frame.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::frame;
using testing::readFile;
using testing::TempDir;

TEST(StartingBrowser, WalksUpAtMostFourGenerations) {
  // 10 is the relay; each row gives a chain of ancestors above it.
  struct Case {
    const char* what;
    std::vector<ProcessEntry> table;
    std::string expected;
  };
  const Case cases[] = {
      {"parent", {{10, 9, "lumora"}, {9, 1, "chrome.exe"}, {1, 0, "systemd"}}, "chrome.exe"},
      {"behind a shell", {{10, 9, "lumora"}, {9, 8, "sh"}, {8, 1, "FireFox.EXE"}}, "FireFox.EXE"},
      {"nearest browser wins",
       {{10, 9, "lumora"}, {9, 8, "chrome.exe"}, {8, 1, "FireFox.EXE"}},
       "chrome.exe"},
      {"fourth ancestor",
       {{10, 9, "lumora"}, {9, 8, "sh"}, {8, 7, "sh"}, {7, 6, "sh"}, {6, 1, "chrome.exe"}},
       "chrome.exe"},
      {"fifth ancestor is too far",
       {{10, 9, "lumora"}, {9, 8, "sh"}, {8, 7, "sh"}, {7, 6, "sh"}, {6, 5, "sh"}, {5, 1, "chrome.exe"}},
       "browser"},
      {"no browser", {{10, 9, "lumora"}, {9, 1, "bash"}, {1, 0, "systemd"}}, "browser"},
      {"own entry missing", {{9, 1, "chrome.exe"}}, "browser"},
      {"chain breaks off", {{10, 9, "lumora"}, {9, 4, "sh"}, {1, 0, "chrome.exe"}}, "browser"},
      {"process its own parent", {{10, 10, "lumora"}}, "browser"},
      {"empty table", {}, "browser"},
  };
  for (const Case& c : cases) EXPECT_EQ(startingBrowser(c.table, 10), c.expected) << c.what;
}

class RelayTest : public ::testing::Test {
 protected:
  // Runs the relay over `input` and answers the state file's content ("" when missing).
  std::string relay(const std::string& input) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), std::fclose);
    std::fwrite(input.data(), 1, input.size(), in.get());
    std::rewind(in.get());
    relayTabMessages(in.get(), systemFiles(), file_, [this] { return ++now_; });
    return std::filesystem::exists(file_) ? readFile(file_) : "";
  }

  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "browser" / "chromium.json";
  int64_t now_ = 1000;
};

TEST_F(RelayTest, EachValidMessageReplacesTheFile) {
  EXPECT_EQ(relay(frame(R"({"focused":true})")),
            R"({"atMs":1001,"focused":true,"site":null,"title":"","channel":null})");
  EXPECT_EQ(
      relay(frame(R"({"title":"A"})") + frame(R"({"title":"News","site":"news","channel":"c","extra":1})")),
      R"({"atMs":1003,"focused":false,"site":"news","title":"News","channel":"c"})");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "browser" / "chromium.tmp"));
  // Titles and pages: the user's alone.
  EXPECT_TRUE(testing::isTheUsersAlone(file_));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "browser")) {
    EXPECT_EQ(entry.path(), file_) << "a temporary file was left behind";
  }
}

TEST_F(RelayTest, InvalidMessagesAreSkipped) {
  std::string input = frame(R"({"title":"kept","focused":true})") + frame("") + frame(R"({"title":null})") +
                      frame("not json") + frame(R"({"focused":true} trailing)") +
                      frame(std::string(kMaxFrameBytes, '['));
  EXPECT_EQ(relay(input), R"({"atMs":1001,"focused":true,"site":null,"title":"kept","channel":null})");
}

TEST_F(RelayTest, LargestFrameIsReadAndALargerOneEndsTheRelay) {
  std::string body = R"({"title":"big"})";
  body.resize(kMaxFrameBytes, ' ');
  EXPECT_EQ(relay(frame(body)), R"({"atMs":1001,"focused":false,"site":null,"title":"big","channel":null})");

  std::string tooLong = std::string("\x01\x00\x10\x00", 4) + R"({"title":"after"})";  // 1048577 announced
  EXPECT_EQ(relay(frame(R"({"title":"before"})") + tooLong + frame(R"({"title":"after"})")),
            R"({"atMs":1002,"focused":false,"site":null,"title":"before","channel":null})");
}

TEST_F(RelayTest, TruncatedInputEndsQuietly) {
  EXPECT_EQ(relay(frame(R"({"title":"x"})").substr(0, 8)), "");
  EXPECT_EQ(relay(std::string("\x05\x00", 2)), "");
}

}  // namespace
}  // namespace lumora
