// Replacing a file on Windows, where a reader that holds the file open (as the C library's streams
// do, without letting it be deleted) makes a plain rename fail.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

win32::UniqueHandle openForReading(const fs::path& path, DWORD share) {
  return win32::UniqueHandle(
      ::CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(FileReplacement, SucceedsPastReadersOfTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  const fs::path temporary = dir.path() / "settings.json.tmp";
  struct Case {
    const char* reader;
    DWORD share;
  };
  const Case cases[] = {
      {"allows deletion", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {"as the C library opens", FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  for (const Case& c : cases) {
    writeFile(target, "old");
    win32::UniqueHandle reader = openForReading(target, c.share);
    ASSERT_TRUE(reader) << c.reader;
    // The reader lets go a moment later, as the collector does after reading a state file.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reader.reset();
    });
    const bool replaced = replaceFile(target, temporary, std::string("new ") + c.reader);
    release.join();
    EXPECT_TRUE(replaced) << c.reader;
    EXPECT_EQ(readFile(target), std::string("new ") + c.reader);
    EXPECT_FALSE(fs::exists(temporary)) << c.reader;
  }
}

TEST(FileReplacement, AReaderThatNeverLetsGoLeavesTheOldContent) {
  TempDir dir;
  const fs::path target = dir.path() / "day.json";
  writeFile(target, "old");
  win32::UniqueHandle reader = openForReading(target, FILE_SHARE_READ);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(replaceFile(target, dir.path() / "day.json.tmp", "new"));
  reader.reset();
  EXPECT_EQ(readFile(target), "old");
  // The temporary file is left behind for the next save, which then succeeds.
  EXPECT_TRUE(replaceFile(target, dir.path() / "day.json.tmp", "newer"));
  EXPECT_EQ(readFile(target), "newer");
}

TEST(FileReplacement, FoldersInThePlaceOfEitherFileStayAsTheyAre) {
  TempDir dir;
  const fs::path target = dir.path() / "sync.json";
  const fs::path temporary = dir.path() / "sync.json.tmp";
  fs::create_directories(temporary / "inside");
  EXPECT_FALSE(replaceFile(target, temporary, "new"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_directory(temporary / "inside"));

  fs::remove_all(temporary);
  fs::create_directories(target / "inside");
  EXPECT_FALSE(replaceFile(target, temporary, "new"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // Nothing else is left in the folder but the temporary file of the failed rename.
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{"sync.json", "sync.json.tmp"}));
}

TEST(FileReplacement, PathsBeyondTheAnsiCodePage) {
  TempDir dir;
  const fs::path folder = dir.path() / fs::path(u8"Данные 数据");
  ASSERT_TRUE(createPrivateDirectories(folder / "days"));
  EXPECT_TRUE(replaceFile(folder / "days" / "2025-03-01.json", folder / "days" / "2025-03-01.json.tmp", "[]"));
  EXPECT_EQ(readFile(folder / "days" / "2025-03-01.json"), "[]");
}

}  // namespace
}  // namespace lumora
