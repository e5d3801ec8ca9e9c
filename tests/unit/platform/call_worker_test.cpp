#include "platform/call_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumora {
namespace {

using std::chrono::milliseconds;

TEST(CallWorker, AnswersOnItsOwnThreadInOrder) {
  CallWorker worker;
  std::vector<int> order;
  std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i) {
    std::optional<bool> elsewhere = worker.call<bool>(
        [&, i] {
          order.push_back(i);
          return std::this_thread::get_id() != caller;
        },
        milliseconds(10000));
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(*elsewhere);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A service that does not answer in time holds up only the worker: its caller is told there is
// no answer, later calls are refused at once while it is stuck, its late result is discarded on
// the worker, posted work still runs behind it, and calls are taken again once it has returned.
TEST(CallWorker, AStuckCallRefusesMoreUntilItReturnsAndItsLateResultIsDiscarded) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::string> discarded;
  std::promise<void> posted;
  CallWorker worker;

  std::optional<std::string> late = worker.call<std::string>(
      [released] {
        released.wait();
        return std::string("late");
      },
      milliseconds(1), [&](std::string& result) { discarded.set_value(result); });
  EXPECT_FALSE(late);
  EXPECT_FALSE(worker.call<int>([] { return 1; }, milliseconds(10000)));

  worker.post([&] { posted.set_value(); });
  release.set_value();
  EXPECT_EQ(discarded.get_future().get(), "late");
  posted.get_future().get();
  EXPECT_EQ(worker.call<int>([] { return 2; }, milliseconds(10000)), 2);
}

TEST(CallWorker, RunsSetUpFirstAndWhatWasQueuedBeforeTearDown) {
  std::vector<std::string> steps;
  {
    CallWorker worker([&] { steps.push_back("set up"); }, [&] { steps.push_back("tear down"); });
    worker.post([&] { steps.push_back("posted"); });
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"set up", "posted", "tear down"}));
}

}  // namespace
}  // namespace lumora
