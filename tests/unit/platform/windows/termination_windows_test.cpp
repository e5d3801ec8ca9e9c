// The console's control events end the program the way the end of a session does: the request
// reaches the shell's listener, the waiting main thread wakes, and the process goes on until the
// shell says that what must survive is stored.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/system.h"
#include "platform/windows/termination.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

std::atomic<int> heard{0};

void listener() { heard.fetch_add(1); }

TEST(Termination, CtrlCReachesTheListenerAndWakesTheWaitingThread) {
  blockTerminationSignals();
  win32::setTerminationListener(listener);
  // Left to itself should the request never come, so that a failure cannot hang the test.
  auto woke = std::make_shared<std::promise<void>>();
  std::future<void> waiting = woke->get_future();
  std::thread([woke] {
    waitForTerminationRequest();
    woke->set_value();
  }).detach();
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "woke before any request";

  // Ctrl+C goes to every process of the console. A console of this test's own, which nobody else
  // shares; the one a test program is started with may only pass output on (under Wine).
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(heard.load(), 1);
  // The process is still here: Ctrl+C asks, it does not end anything by itself.
  win32::terminationHandled();
  win32::setTerminationListener(nullptr);
}

}  // namespace
}  // namespace lumora
