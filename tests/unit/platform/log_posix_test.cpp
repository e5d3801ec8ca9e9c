// The log's file is the user's alone and is never written through a link: the permissions and
// the link are made the POSIX way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/log.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class PosixLogTest : public ::testing::Test {
 protected:
  void TearDown() override { setLogPath({}); }
  TempDir dir_;
  std::filesystem::path log_ = dir_.path() / "lumora.log";
};

// The log holds window titles and pages.
TEST_F(PosixLogTest, TheLogIsTheUsersAloneAndNeverWrittenThroughALink) {
  auto mode = [&] {
    struct stat status {};
    EXPECT_EQ(::lstat(log_.c_str(), &status), 0);
    return status.st_mode & 07777;
  };
  setLogPath(log_);
  writeLog("first");
  EXPECT_EQ(mode(), 0600u);
  writeFile(log_, std::string(300000, 'x') + "\n");  // shortened by the next line
  writeLog("after the cut");
  EXPECT_EQ(mode(), 0600u);
  EXPECT_TRUE(readFile(log_).ends_with(" after the cut\n"));

  const std::filesystem::path outside = dir_.path() / "outside.txt";
  writeFile(outside, "the user's own file\n");
  std::filesystem::remove(log_);
  std::filesystem::create_symlink(outside, log_);
  writeLog("refused");
  EXPECT_EQ(readFile(outside), "the user's own file\n");
}

// A pipe at the log's name has no reader: opening it to write would wait for one for good.
TEST_F(PosixLogTest, APipeAtTheLogsNameIsNotWaitedFor) {
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  setLogPath(log_);
  std::packaged_task<void()> write([] { writeLog("into a pipe"); });
  std::future<void> written = write.get_future();
  std::thread(std::move(write)).detach();
  EXPECT_EQ(written.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace lumora
