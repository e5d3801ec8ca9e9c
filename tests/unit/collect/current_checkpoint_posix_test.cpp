// What start-up makes of a checkpoint's name that holds no checkpoint of the program's own: a
// link, a cut-short file, a time without a date. The links are made the POSIX way.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "checkpoint_test_fixture.h"
#include "collect/current_checkpoint.h"
#include "platform/log.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace lumora {
namespace {

using testing::writeFile;
namespace fs = std::filesystem;

using testing::kStartMs;
using testing::segmentOf;
using PosixCheckpointTest = testing::CheckpointTest;

TEST_F(PosixCheckpointTest, WhatIsNoCheckpointOfOursIsKeptAsideUnread) {
  const fs::path planted = dir.path() / "planted.json";
  writeFile(planted, dumpCompact(segmentToJson(segmentOf(kStartMs, 45000, "planted"))));
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a link to a segment", [&](const fs::path& at) { fs::create_symlink(planted, at); }},
      {"cut short", [](const fs::path& at) { writeFile(at, "{\"id\":\"1a2b3c4d-1\",\"start"); }},
      {"of no date",
       [](const fs::path& at) {
         Segment far = segmentOf(kStartMs, 45000, "writer");
         far.startMs = std::numeric_limits<int64_t>::min();
         writeFile(at, dumpCompact(segmentToJson(far)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / "days");
    fs::create_directories(dir.path() / "days");
    c.make(checkpointPath(dir.path()));
    MutexLock lock(shared.mutex);
    recoverCheckpoint(shared);
    EXPECT_TRUE(readDayFile(systemFiles(), dir.path(), dayFileName(kStartMs)).empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(checkpointPath(dir.path()))));
    int aside = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "days")) {
      if (!entry.path().filename().string().starts_with("current.json.bad-")) continue;
      ++aside;
      if (!entry.is_symlink()) {
        EXPECT_EQ(fs::status(entry.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      }
    }
    EXPECT_EQ(aside, 1);
  }
}

}  // namespace
}  // namespace lumora
