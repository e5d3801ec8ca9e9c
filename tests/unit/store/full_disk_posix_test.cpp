// The store on a disk that is full: a small tmpfs, mounted when the test runs as root (POSIX).

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "store/data_files.h"
#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

constexpr int64_t kDayMs = 1718000000000;  // 2024-06-10 06:13:20 UTC

Segment segmentAt(int64_t startMs, const std::string& app = "writer") {
  Segment segment;
  segment.id = "d00dfeed-" + std::to_string(startMs);
  segment.startMs = startMs;
  segment.endMs = startMs + 45000;
  segment.app = app;
  segment.title = "Title of " + app;
  return segment;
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
    if (mounted) EXPECT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0);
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
