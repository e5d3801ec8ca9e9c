#pragma once

// A browser state folder of the test's own, with a file of the user's beside it, and the relay
// fed with native messaging frames.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "browser/native_host.h"
#include "support/temp_dir.h"

namespace lumora::testing {

// One native messaging frame: the body's length in four bytes of native (little-endian) order.
inline std::string frame(std::string_view body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out{static_cast<char>(n & 0xff), static_cast<char>(n >> 8 & 0xff),
                  static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 24 & 0xff)};
  return out.append(body);
}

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
    relayTabMessages(in.get(), file, [] { return int64_t{1718000000000}; });
  }

  TempDir dir;
  std::filesystem::path browser = dir.path() / "browser";
  std::filesystem::path file = browser / "chromium.json";
  std::filesystem::path outside = dir.path() / "outside.txt";
};

}  // namespace lumora::testing
