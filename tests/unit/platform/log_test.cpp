#include "platform/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { setLogPath({}); }
  TempDir dir_;
  std::filesystem::path log_ = dir_.path() / "lumora.log";
};

TEST_F(LogTest, WritesOneTimestampedLine) {
  writeLog("ignored before the path is set");
  EXPECT_FALSE(std::filesystem::exists(log_));
  setLogPath(log_);
  writeLog("start: version=0.1.0");
  EXPECT_TRUE(std::regex_match(readFile(log_),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d start: version=0\.1\.0\n)")));
}

TEST_F(LogTest, CutsAfterTheFirstLineBreakPastTheMiddleOnlyWhenOverTheLimit) {
  // 300000 bytes of 100-byte lines: the middle (150000) is a line start, so the cut keeps
  // everything after the line feed that ends the line holding byte 150000.
  std::string line(99, 'x');
  line += '\n';
  std::string big;
  for (int i = 0; i < 3000; ++i) big += line;
  ASSERT_EQ(big.size(), 300000u);
  big[150050] = 'M';  // inside the line that is cut away with the first half
  writeFile(log_, big);
  setLogPath(log_);
  writeLog("next");
  std::string after = readFile(log_);
  EXPECT_EQ(after.find('M'), std::string::npos);
  EXPECT_EQ(after.substr(0, 149900), big.substr(150100));
  EXPECT_TRUE(after.substr(149900).ends_with(" next\n"));
  EXPECT_EQ(after.find('\n', 149900), after.size() - 1);

  std::string exact(262143, 'y');
  exact += '\n';
  writeFile(log_, exact);
  writeLog("kept");
  std::string kept = readFile(log_);
  EXPECT_EQ(kept.substr(0, 262144), exact);
  EXPECT_TRUE(kept.ends_with(" kept\n"));
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
  setLogPath(log_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) writeLog("thread " + std::to_string(t) + " " + std::string(200, 'a' + t));
    });
  }
  for (auto& thread : threads) thread.join();
  std::string text = readFile(log_);
  std::regex lineForm(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d thread (\d) ([a-h]{200}))");
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::smatch m;
    std::string one = text.substr(pos, end - pos);
    ASSERT_TRUE(std::regex_match(one, m, lineForm)) << one;
    EXPECT_EQ(m[2].str(), std::string(200, 'a' + std::stoi(m[1].str())));
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, 800u);  // 800 lines stay under the cut
}

}  // namespace
}  // namespace lumora
