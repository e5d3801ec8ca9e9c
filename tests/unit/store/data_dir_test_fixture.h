#pragma once

// A data directory of the test's own for the tests of files that are not as the program left
// them, and a segment to store in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/day_files.h"
#include "store/records.h"
#include "support/temp_dir.h"

namespace lumora::testing {

inline constexpr int64_t kDayMs = 1718000000000;  // 2024-06-10 06:13:20 UTC

inline Segment segmentAt(int64_t startMs, const std::string& app = "writer") {
  Segment segment;
  segment.id = "d00dfeed-" + std::to_string(startMs);
  segment.startMs = startMs;
  segment.endMs = startMs + 45000;
  segment.app = app;
  segment.title = "Title of " + app;
  return segment;
}

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir.path() / "days"); }
  std::filesystem::path dayPath(int64_t ms) const {
    return dir.path() / "days" / (dayFileName(ms) + ".json");
  }

  ScopedTimeZone zone{"UTC"};
  TempDir dir;
};

}  // namespace lumora::testing
