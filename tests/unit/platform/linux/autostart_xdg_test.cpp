#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/system.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

class AutostartTest : public ::testing::Test {
 protected:
  std::filesystem::path entry() const { return config_.path() / "autostart" / "app.lumora.desktop"; }

  TempDir config_;
  ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

TEST_F(AutostartTest, OnTwiceLeavesOneEntryWithTheCurrentPath) {
  EXPECT_FALSE(isAutostart());
  setAutostart(true);
  setAutostart(true);
  EXPECT_TRUE(isAutostart());
  std::string text = readFile(entry());
  EXPECT_NE(text.find("\nExec=\"" + executablePath()->string() + "\" --hidden\n"), std::string::npos) << text;
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(entry().parent_path()))
    ++files;
  EXPECT_EQ(files, 1u);

  setAutostart(false);
  EXPECT_FALSE(isAutostart());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  setAutostart(true);
  EXPECT_TRUE(isAutostart());
}

TEST_F(AutostartTest, OffWithoutAnEntryChangesNothing) {
  std::filesystem::create_directories(entry().parent_path());
  writeFile(entry().parent_path() / "other.desktop", "[Desktop Entry]\n");
  setAutostart(false);
  EXPECT_FALSE(isAutostart());
  EXPECT_TRUE(std::filesystem::exists(entry().parent_path() / "other.desktop"));
}

TEST_F(AutostartTest, AnEntryOfAnotherCopyCountsButAFolderDoesNot) {
  std::filesystem::create_directories(entry().parent_path());
  writeFile(entry(), "[Desktop Entry]\nExec=\"/elsewhere/lumora\" --hidden\n");
  EXPECT_TRUE(isAutostart());
  setAutostart(true);  // rewrites the path of the program that runs now
  EXPECT_EQ(readFile(entry()).find("/elsewhere/"), std::string::npos);

  std::filesystem::remove(entry());
  std::filesystem::create_directories(entry());
  EXPECT_FALSE(isAutostart());
}

TEST(AutostartEntry, QuotesThePathForTheExecLine) {
  struct Case {
    const char* path;
    const char* exec;
  };
  for (const Case& c : {
           Case{"/opt/Lumora/lumora", R"(Exec="/opt/Lumora/lumora" --hidden)"},
           Case{"/home/a b/lumora", R"(Exec="/home/a b/lumora" --hidden)"},
           Case{"/x/$HOME/\"q\"/100%/lumora", R"(Exec="/x/\\$HOME/\\"q\\"/100%%/lumora" --hidden)"},
           Case{"/x/back\\slash/lumora", R"(Exec="/x/back\\\\slash/lumora" --hidden)"},
       }) {
    std::optional<std::string> text = autostartEntryText(c.path);
    ASSERT_TRUE(text) << c.path;
    EXPECT_NE(text->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *text;
  }
  EXPECT_FALSE(autostartEntryText("/x/new\nline/lumora"));
}

}  // namespace
}  // namespace lumora
