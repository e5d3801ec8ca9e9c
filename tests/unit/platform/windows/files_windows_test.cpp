// Replacing, renaming, removing and appending to files on Windows, where a reader that holds the
// file open (as the C library's streams do, without letting it be deleted) makes a plain rename or
// removal fail, and the stamps that tell versions of a file apart.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/file_stamp.h"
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
  return win32::UniqueHandle(::CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::vector<fs::path> namesIn(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileReplacement, SucceedsPastReadersOfTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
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
    Result<void> replaced =
        systemFiles().replace(target, std::string("new ") + c.reader, Durability::kFlushed);
    release.join();
    EXPECT_TRUE(replaced) << c.reader << ": " << replaced.error();
    EXPECT_EQ(readFile(target), std::string("new ") + c.reader);
    EXPECT_EQ(namesIn(dir.path()), std::vector<fs::path>{"settings.json"}) << c.reader;
  }
}

TEST(FileReplacement, WhatCannotBeReplacedKeepsItsContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path day = dir.path() / "2025-03-01.json";
  writeFile(day, "old");
  {
    win32::UniqueHandle reader = openForReading(day, FILE_SHARE_READ);  // never lets go
    ASSERT_TRUE(reader);
    Result<void> held = systemFiles().replace(day, "new", Durability::kFlushed);
    ASSERT_FALSE(held);
    EXPECT_NE(held.error().find("rename"), std::string::npos) << held.error();
  }
  EXPECT_EQ(readFile(day), "old");

  const fs::path sync = dir.path() / "sync.json";
  fs::create_directories(sync / "inside");
  Result<void> folder = systemFiles().replace(sync, "{}", Durability::kCached);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("rename"), std::string::npos) << folder.error();
  EXPECT_TRUE(fs::is_directory(sync / "inside"));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<fs::path>{"2025-03-01.json", "sync.json"}));
}

// What start-up and an append do to a damaged file (move it aside) and a disconnect to the
// account's files (remove them) waits for a reader as a replacement does.
TEST(FileMovesAndRemovals, SucceedPastReadersThatLetGoAndFailForOnesThatDoNot) {
  TempDir dir;
  const fs::path day = dir.path() / "2025-03-01.json";
  const fs::path aside = dir.path() / "2025-03-01.json.bad-1";
  Files& files = systemFiles();
  struct Step {
    const char* what;
    std::function<Result<void>()> run;
    std::vector<fs::path> left;  // the names in the folder afterwards
  };
  const Step steps[] = {
      {"rename", [&] { return files.rename(day, aside); }, {"2025-03-01.json.bad-1"}},
      {"remove", [&] { return files.remove(day); }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fs::remove_all(aside);
    writeFile(day, "[]");
    {
      win32::UniqueHandle reader = openForReading(day, FILE_SHARE_READ | FILE_SHARE_WRITE);
      ASSERT_TRUE(reader);
      std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reader.reset();
      });
      Result<void> done = step.run();
      release.join();
      EXPECT_TRUE(done) << done.error();
      EXPECT_EQ(namesIn(dir.path()), step.left);
    }
    fs::remove_all(aside);
    writeFile(day, "[]");
    {
      win32::UniqueHandle reader = openForReading(day, FILE_SHARE_READ);  // never lets go
      ASSERT_TRUE(reader);
      Result<void> held = step.run();
      ASSERT_FALSE(held);
      EXPECT_NE(held.error().find(step.what), std::string::npos) << held.error();
    }
    EXPECT_EQ(readFile(day), "[]");
    fs::remove(day);
  }
  EXPECT_TRUE(files.remove(day)) << "nothing there counts as removed";
}

TEST(FileReplacement, AnEntryAtAnOldTemporaryNameIsNotInTheWay) {
  TempDir dir;
  const fs::path target = dir.path() / "account.bin";
  fs::create_directories(dir.path() / "account.bin.tmp" / "inside");
  writeFile(dir.path() / "account.bin.0123456789abcdef.tmp", "planted");
  ASSERT_TRUE(systemFiles().replace(target, std::string("\0sealed", 7), Durability::kFlushed));
  EXPECT_EQ(readFile(target), std::string("\0sealed", 7));
  EXPECT_EQ(readFile(dir.path() / "account.bin.0123456789abcdef.tmp"), "planted");
  EXPECT_TRUE(fs::is_directory(dir.path() / "account.bin.tmp" / "inside"));
}

TEST(FileReplacement, FoldersAndFilesNamedBeyondTheAnsiCodePage) {
  TempDir dir;
  const fs::path folder = dir.path() / fs::path(u8"Данные 数据") / "days";
  ASSERT_TRUE(systemFiles().createFolders(folder));
  ASSERT_TRUE(systemFiles().createFolders(folder));  // there already
  EXPECT_TRUE(systemFiles().replace(folder / "2025-03-01.json", "[]", Durability::kFlushed));
  EXPECT_EQ(readFile(folder / "2025-03-01.json"), "[]");
  EXPECT_TRUE(systemFiles().restrictToUser(folder));
  EXPECT_FALSE(systemFiles().restrictToUser(folder / "missing"));

  writeFile(dir.path() / "a file", "x");
  Result<void> blocked = systemFiles().createFolders(dir.path() / "a file" / "days");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("create"), std::string::npos) << blocked.error();
}

TEST(FileAppend, AddsToTheEndAndCreatesTheFileWhileOthersReadIt) {
  TempDir dir;
  const fs::path log = dir.path() / "lumora.log";
  ASSERT_TRUE(systemFiles().append(log, "one\n"));
  win32::UniqueHandle reader = openForReading(log, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(systemFiles().append(log, "two\n"));
  EXPECT_EQ(readFile(log), "one\ntwo\n");
  EXPECT_FALSE(systemFiles().append(dir.path(), "a folder\n"));
}

TEST(FileStamps, TellEveryReplacementApartAndOnlyRegularFilesHaveThem) {
  TempDir dir;
  const fs::path file = dir.path() / "2025-03-01.json";
  ASSERT_TRUE(systemFiles().replace(file, "[1]", Durability::kFlushed));
  std::optional<FileStamp> first = systemFiles().stamp(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 3u);
  EXPECT_EQ(systemFiles().stamp(file), first);
  // The same size and content, written again: another file on the volume.
  ASSERT_TRUE(systemFiles().replace(file, "[1]", Durability::kFlushed));
  std::optional<FileStamp> second = systemFiles().stamp(file);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->volume, first->volume);
  EXPECT_FALSE(systemFiles().stamp(dir.path()));
  EXPECT_FALSE(systemFiles().stamp(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace lumora
