// The Windows shell's event loop: work posted from any thread runs on the main thread, in the order
// it was posted, and quitShell ends the loop with its code. A process runs one shell, so this is
// one test.

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/shell.h"

namespace lumora {
namespace {

TEST(WindowsShell, PostedWorkRunsOnTheMainThreadInOrderUntilQuit) {
  const DWORD mainThread = ::GetCurrentThreadId();
  std::vector<int> order;
  std::vector<DWORD> threads;
  bool setupRan = false;
  ShellHandlers handlers;
  handlers.setup = [&]() -> Result<void> {
    setupRan = true;
    runOnMainThread([&] {
      order.push_back(1);
      threads.push_back(::GetCurrentThreadId());
    });
    std::thread worker([&] {
      for (int i = 2; i <= 4; ++i) {
        runOnMainThread([&, i] {
          order.push_back(i);
          threads.push_back(::GetCurrentThreadId());
          if (i == 4) quitShell(7);
        });
      }
    });
    worker.join();
    // Nothing posted runs before the event loop does.
    EXPECT_TRUE(order.empty());
    return {};
  };
  const int code = runShell({"unit_platform", "--hidden"}, handlers);
  if (!isPrimaryInstance()) GTEST_SKIP() << "Lumora already runs in this session";
  EXPECT_TRUE(setupRan);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(threads, std::vector<DWORD>(4, mainThread));
}

}  // namespace
}  // namespace lumora
