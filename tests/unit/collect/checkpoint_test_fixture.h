#pragma once

// A data directory of the test's own for the tests of the checkpoint of the segment in progress,
// with the program's state pointed at it and its log in it, and a segment to keep there.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/log.h"
#include "state/shared_state.h"
#include "store/records.h"
#include "store/segment_checkpoint.h"
#include "support/temp_dir.h"

namespace lumora::testing {

inline constexpr int64_t kStartMs = 1718000000000;

inline Segment segmentOf(int64_t startMs, int64_t lengthMs, std::string app = "writer") {
  return Segment{.id = "1a2b3c4d-" + std::to_string(startMs),
                 .startMs = startMs,
                 .endMs = startMs + lengthMs,
                 .app = std::move(app),
                 .site = std::nullopt,
                 .page = std::nullopt,
                 .channel = std::nullopt,
                 .title = "Draft"};
}

class CheckpointTest : public ::testing::Test {
 protected:
  CheckpointTest() {
    std::filesystem::create_directories(dir.path() / "days");
    shared.dataDir = dir.path();
    shared.syncPath = dir.path() / "sync.json";
    setLogPath(dir.path() / "lumora.log");
  }
  ~CheckpointTest() override { setLogPath({}); }

  // What the checkpoint holds now; nothing when there is none.
  std::optional<Segment> onDisk() const { return loadCheckpoint(systemFiles(), dir.path()); }

  ScopedTimeZone zone{"UTC"};
  TempDir dir;
  SharedState shared;
};

}  // namespace lumora::testing
