#pragma once

// What the tests of the page's commands share: a data folder of their own with its days folder,
// the shared state over it, hooks with a clock the test sets, and ways to store segments and to
// run a command.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/commands.h"
#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora::testing {

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() {
    shared_.dataDir = dir_.path();
    shared_.accountPath = dir_.path() / "account.bin";
    shared_.syncPath = dir_.path() / "sync.json";
    std::filesystem::create_directories(dir_.path() / "days");
    MutexLock lock(shared_.mutex);
    shared_.settings.deviceId = "1a2b3c4d";
    hooks_.now = [this] { return now_; };
  }

  Result<Json> call(std::string_view name, Json args) { return dispatchCommand(shared_, hooks_, name, args); }
  Json run(std::string_view name, Json args = Json::object()) {
    Result<Json> result = call(name, args);
    EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error());
    return result ? *result : Json();
  }

  Segment stored(int64_t start, int64_t end, std::string app = "code", std::optional<std::string> site = {},
                 std::optional<std::string> page = {}) {
    Segment s{"1a2b3c4d-" + std::to_string(start),
              start,
              end,
              std::move(app),
              std::move(site),
              std::move(page),
              {},
              "t"};
    EXPECT_TRUE(appendSegment(systemFiles(), dir_.path(), s));
    return s;
  }

  void setCurrent(int64_t start, int64_t end, std::string app = "code") {
    MutexLock lock(shared_.mutex);
    shared_.current =
        Segment{"1a2b3c4d-" + std::to_string(start), start, end, std::move(app), {}, {}, {}, "t"};
  }

  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  SharedState shared_;
  AppHooks hooks_;
  int64_t now_ = localMs(2025, 3, 1, 12);
};

}  // namespace lumora::testing
