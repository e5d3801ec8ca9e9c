// The store against a data directory where someone planted links, hard links and other users'
// files at the names temporary files once had, and with writes cut short by a limit on the size
// of files. POSIX only: that is how these are made. A full disk, through files that fail where the
// test asks, is in hostile_files_test.cpp.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "data_dir_test_fixture.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

using testing::kDayMs;
using testing::segmentAt;
using PlantedDataDir = testing::DataDirTest;

TEST_F(PlantedDataDir, WhatIsPlantedAtATemporaryNameIsNeitherWrittenThroughNorInTheWay) {
  const fs::path outside = dir.path() / "outside.txt";
  const fs::path folder = dir.path() / "folder";
  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool needsRoot = false;
  };
  const std::vector<Plant> plants = {
      {"a link to the user's file", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
      {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(folder, at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(dir.path() / "made-by-link", at); }},
      {"a folder with a file in it",
       [&](const fs::path& at) {
         fs::create_directory(at);
         writeFile(at / "inside.txt", "kept");
       }},
      {"a hard link to the user's file", [&](const fs::path& at) { fs::create_hard_link(outside, at); }},
      {"another user's file that anyone may write",
       [&](const fs::path& at) {
         writeFile(at, "planted");
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         fs::permissions(at, fs::perms::all);
       },
       true},
  };
  struct Writer {
    const char* what;
    fs::path file;
    std::function<bool()> write;
  };
  Settings settings;
  settings.deviceId = "d00dfeed";
  SyncState sync;
  sync.deleted = {"d00dfeed-1"};
  const std::vector<Writer> writers = {
      {"settings", dir.path() / "settings.json",
       [&] { return saveSettings(systemFiles(), dir.path(), settings).has_value(); }},
      {"sync state", dir.path() / "sync.json",
       [&] { return saveSyncState(systemFiles(), dir.path() / "sync.json", sync).has_value(); }},
      {"day file", dayPath(kDayMs),
       [&] { return appendSegment(systemFiles(), dir.path(), segmentAt(kDayMs)).has_value(); }},
      {"checkpoint", checkpointPath(dir.path()),
       [&] { return saveCheckpoint(systemFiles(), dir.path(), segmentAt(kDayMs)).has_value(); }},
  };
  for (const Plant& plant : plants) {
    if (plant.needsRoot && ::geteuid() != 0) continue;
    for (const Writer& writer : writers) {
      SCOPED_TRACE(std::string(plant.what) + " at the " + writer.what + "'s old temporary name");
      fs::remove_all(dir.path());
      fs::create_directories(dir.path() / "days");
      fs::create_directories(folder);
      fs::permissions(dir.path(), fs::perms::all);  // as open to others as a data folder can be
      writeFile(outside, "the user's own file\n");
      fs::path planted = writer.file;
      planted += ".tmp";
      plant.make(planted);

      ASSERT_TRUE(writer.write());
      struct stat status {};
      ASSERT_EQ(::lstat(writer.file.c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(status.st_mode & 07777, 0600u);
      EXPECT_EQ(status.st_uid, ::geteuid());
      EXPECT_TRUE(parseJsonStrict(readFile(writer.file)));
      EXPECT_EQ(readFile(outside), "the user's own file\n");
      EXPECT_FALSE(fs::exists(dir.path() / "made-by-link"));
      EXPECT_TRUE(fs::is_empty(folder));
      // Start-up sweeps the old name away (see the start-up tests); the write does not need it to.
      EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
    }
  }
}

// A pipe, a socket or a directory where a data file should be: read at once as damaged (a pipe
// without a writer would hold a blocking open for good), never as a file of the program's own.
TEST_F(PlantedDataDir, WhatIsNotARegularFileIsNeitherWaitedForNorRead) {
  const fs::path outside = dir.path() / "outside.json";
  writeFile(outside, R"({"id":"d00dfeed-1","startMs":1,"endMs":40001,"app":"planted","title":""})");
  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Plant> plants = {
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a directory", [](const fs::path& at) { fs::create_directories(at / "inside"); }},
      {"a link to a file of the right form", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    for (const fs::path& at : {dir.path() / "settings.json", checkpointPath(dir.path()), dayPath(kDayMs)}) {
      fs::remove_all(at);
      plant.make(at);
    }
    EXPECT_EQ(readSettings(systemFiles(), dir.path()).status, SettingsRead::Status::kDamaged);
    EXPECT_FALSE(loadCheckpoint(systemFiles(), dir.path()));
    EXPECT_TRUE(readDayFile(systemFiles(), dir.path(), dayFileName(kDayMs)).empty());
    ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), segmentAt(kDayMs)))
        << "kept aside, and a fresh file started";
    EXPECT_EQ(readDayFile(systemFiles(), dir.path(), dayFileName(kDayMs)).size(), 1u);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "days")) {
      if (entry.path().filename().string().find(".bad-") != std::string::npos) fs::remove_all(entry.path());
    }
  }
  EXPECT_EQ(readFile(outside), R"({"id":"d00dfeed-1","startMs":1,"endMs":40001,"app":"planted","title":""})");
}

// The largest file this process may write, lowered for the life of the scope, as a disk that
// fills up would cut a write short: writes past it fail (EFBIG) rather than raise SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = before_;
    lowered.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return active_; }

 private:
  rlimit before_{};
  void (*previousHandler_)(int) = SIG_DFL;
  bool active_ = false;
};

TEST_F(PlantedDataDir, AWriteCutShortLeavesTheOldContentAndNoTemporaryFile) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), segmentAt(kDayMs + i * 60000)));
  Settings settings;
  settings.deviceId = "d00dfeed";
  ASSERT_TRUE(saveSettings(systemFiles(), dir.path(), settings));
  const std::string dayText = readFile(dayPath(kDayMs));
  const std::string settingsText = readFile(dir.path() / "settings.json");

  Segment next = segmentAt(kDayMs + 40 * 60000);
  next.title = std::string(16384, 'y');  // more than the limit lets a file hold
  {
    FileSizeLimit limit(8192);
    ASSERT_TRUE(limit.active());
    Result<void> appended = appendSegment(systemFiles(), dir.path(), next);
    ASSERT_FALSE(appended);
    EXPECT_NE(appended.error().find("write"), std::string::npos) << appended.error();
    settings.excluded = {std::string(16384, 'z')};
    EXPECT_FALSE(saveSettings(systemFiles(), dir.path(), settings));
  }
  EXPECT_EQ(readFile(dayPath(kDayMs)), dayText);
  EXPECT_EQ(readFile(dir.path() / "settings.json"), settingsText);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "a failed write leaves no partial file behind";
  }

  // Once the segment fits again, writing carries on.
  ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), next));
  EXPECT_EQ(readDayFile(systemFiles(), dir.path(), dayFileName(kDayMs)).size(), 4u);
}

}  // namespace
}  // namespace lumora
