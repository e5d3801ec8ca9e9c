#pragma once

// A browser state folder of the test's own, with a file of the user's beside it, and the relay
// fed with native messaging frames.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "browser/native_host.h"
#include "support/native_frame.h"
#include "support/temp_dir.h"

namespace lumora::testing {

class StateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(browser);
    writeFile(outside, "the user's own file\n");
  }

  void relay(const std::string& input) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), std::fclose);
    std::fwrite(input.data(), 1, input.size(), in.get());
    std::rewind(in.get());
    relayTabMessages(in.get(), systemFiles(), file, [] { return int64_t{1718000000000}; });
  }

  TempDir dir;
  std::filesystem::path browser = dir.path() / "browser";
  std::filesystem::path file = browser / "chromium.json";
  std::filesystem::path outside = dir.path() / "outside.txt";
};

}  // namespace lumora::testing
