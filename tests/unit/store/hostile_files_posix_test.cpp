// The store against a data directory where someone planted links, hard links and other users'
// files at the names temporary files once had, and on a disk that is full (a small tmpfs, mounted
// when the test runs as root). POSIX only: that is how these are made.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
       [&] { return saveSettings(dir.path(), settings).has_value(); }},
      {"sync state", dir.path() / "sync.json",
       [&] { return saveSyncState(dir.path() / "sync.json", sync).has_value(); }},
      {"day file", dayPath(kDayMs), [&] { return appendSegment(dir.path(), segmentAt(kDayMs)).has_value(); }},
      {"checkpoint", checkpointPath(dir.path()),
       [&] { return saveCheckpoint(dir.path(), segmentAt(kDayMs)).has_value(); }},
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
    EXPECT_EQ(readSettings(dir.path()).status, SettingsRead::Status::kDamaged);
    EXPECT_FALSE(loadCheckpoint(dir.path()));
    EXPECT_TRUE(readDayFile(dir.path(), dayFileName(kDayMs)).empty());
    ASSERT_TRUE(appendSegment(dir.path(), segmentAt(kDayMs))) << "kept aside, and a fresh file started";
    EXPECT_EQ(readDayFile(dir.path(), dayFileName(kDayMs)).size(), 1u);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "days")) {
      if (entry.path().filename().string().find(".bad-") != std::string::npos) fs::remove_all(entry.path());
    }
  }
  EXPECT_EQ(readFile(outside), R"({"id":"d00dfeed-1","startMs":1,"endMs":40001,"app":"planted","title":""})");
}

// A tmpfs of 256 KiB in place of the data directory, filled up by the test.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    mountPoint = dir.path() / "disk";
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mounted = true;
    fs::create_directories(mountPoint / "days");
  }
  void TearDown() override {
    if (mounted) {
      EXPECT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0);
    }
  }

  // Takes every free block; gives the filler's path.
  fs::path fill() {
    fs::path filler = mountPoint / "filler";
    std::string block(4096, 'x');
    FILE* file = std::fopen(filler.c_str(), "ab");
    while (file && std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
           std::fflush(file) == 0) {
    }
    // Smaller writes take the last partial block.
    while (file && std::fwrite("x", 1, 1, file) == 1 && std::fflush(file) == 0) {
    }
    if (file) std::fclose(file);
    return filler;
  }

  bool noTemporaries() const {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(mountPoint)) {
      if (entry.path().extension() == ".tmp") return false;
    }
    return true;
  }

  testing::ScopedTimeZone zone{"UTC"};
  TempDir dir;
  fs::path mountPoint;
  bool mounted = false;
};

TEST_F(FullDisk, FailedWritesReportFailureAndLeaveWhatWasStored) {
  Settings settings;
  settings.deviceId = "d00dfeed";
  settings.recording = true;
  ASSERT_TRUE(saveSettings(mountPoint, settings));
  SyncState sync;
  sync.deleted = {"d00dfeed-1"};
  ASSERT_TRUE(saveSyncState(mountPoint / "sync.json", sync));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(appendSegment(mountPoint, segmentAt(kDayMs + i * 60000)));
  const std::string dayText = readFile(mountPoint / "days" / (dayFileName(kDayMs) + ".json"));
  const std::string settingsText = readFile(mountPoint / "settings.json");
  const std::string syncText = readFile(mountPoint / "sync.json");

  fs::path filler = fill();
  Segment next = segmentAt(kDayMs + 40 * 60000);
  next.title = std::string(8192, 'y');  // more than a block, so that the temporary cannot fit
  EXPECT_FALSE(appendSegment(mountPoint, next));
  settings.excluded = {std::string(8192, 'z')};
  EXPECT_FALSE(saveSettings(mountPoint, settings));
  sync.deleted.push_back(std::string(8192, 'w'));
  EXPECT_FALSE(saveSyncState(mountPoint / "sync.json", sync));

  EXPECT_EQ(readFile(mountPoint / "days" / (dayFileName(kDayMs) + ".json")), dayText);
  EXPECT_EQ(readFile(mountPoint / "settings.json"), settingsText);
  EXPECT_EQ(readFile(mountPoint / "sync.json"), syncText);
  EXPECT_TRUE(noTemporaries()) << "a failed write leaves no partial file behind";
  EXPECT_EQ(readDayFile(mountPoint, dayFileName(kDayMs)).size(), 20u);

  // Once there is room again, writing carries on.
  fs::remove(filler);
  ASSERT_TRUE(appendSegment(mountPoint, next));
  EXPECT_EQ(readDayFile(mountPoint, dayFileName(kDayMs)).size(), 21u);
}

}  // namespace
}  // namespace lumora
