// What the program learns of the system on Windows: its data folder, its own file and process,
// the processes around it, the computer's name and the user's locale.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/processes.h"
#include "platform/system.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"
#include "util/path.h"
#include "util/text.h"

namespace lumora {
namespace {

using testing::ScopedEnv;

TEST(WindowsSystem, TheDataFolderIsAppDataOrElseTheRoamingKnownFolder) {
  testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Профиль");
  {
    ScopedEnv appData("APPDATA", folder);
    EXPECT_EQ(userDataRoot(), folder);
  }
  ScopedEnv relative("APPDATA", "not\\absolute");
  std::optional<std::filesystem::path> known = userDataRoot();
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->is_absolute());
  EXPECT_NE(*known, std::filesystem::path("not\\absolute"));
  ScopedEnv none("APPDATA", nullptr);
  EXPECT_EQ(userDataRoot(), known);
}

TEST(WindowsSystem, OwnFileProcessAndTheProcessTable) {
  std::optional<std::filesystem::path> exe = executablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
  const uint32_t self = currentProcessId();
  EXPECT_EQ(self, ::GetCurrentProcessId());
  const std::string ownName = pathToUtf8(exe->filename());
  EXPECT_EQ(processImageName(self), ownName);
  EXPECT_EQ(processImageName(0), std::nullopt);

  std::vector<ProcessEntry> table = processTable();
  auto own = std::find_if(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == self; });
  ASSERT_NE(own, table.end());
  EXPECT_TRUE(equalsIgnoringAsciiCase(own->name, ownName)) << own->name;
}

TEST(WindowsSystem, ComputerNameComesFromTheEnvironment) {
  {
    ScopedEnv name("COMPUTERNAME", "БУХГАЛТЕРИЯ-7");
    EXPECT_EQ(computerName(), "БУХГАЛТЕРИЯ-7");
  }
  {
    ScopedEnv name("COMPUTERNAME", nullptr);
    EXPECT_EQ(computerName(), "Windows");
  }
  // A name with an unpaired surrogate is not Unicode text.
  ScopedEnv restored("COMPUTERNAME", "PC");
  std::wstring broken = L"PC-";
  broken.push_back(static_cast<wchar_t>(0xD800));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"COMPUTERNAME", broken.c_str()));
  EXPECT_EQ(computerName(), "Windows");
}

TEST(WindowsSystem, PlatformFactsAndTheUsersLocale) {
  EXPECT_EQ(platformName(), "windows");
  EXPECT_FALSE(dataFolderProblem().empty());
  // A name like "en-US" or "ru-RU", without its terminating zero.
  const std::string locale = userLocaleName();
  EXPECT_GE(locale.size(), 2u);
  EXPECT_EQ(locale.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace lumora
