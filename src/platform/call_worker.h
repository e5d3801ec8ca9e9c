#pragma once

// A thread of its own for calls into a system service that may not answer in time (an
// accessibility tree of a hung program, a media player's session). The caller waits at most a
// time limit for each call and is then told there is no answer; the service holds up only this
// thread. Calls run one at a time, in the order they were given.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "util/thread_annotations.h"

namespace lumora {

class CallWorker {
 public:
  // `setUp` runs first on the new thread (joining a COM apartment, creating the service),
  // `tearDown` last, after every call given before the destructor began.
  explicit CallWorker(std::function<void()> setUp = {}, std::function<void()> tearDown = {});
  // Runs what is queued, then `tearDown`, and ends the thread. A call stuck in the service
  // delays this until the service gives up on it.
  ~CallWorker();
  CallWorker(const CallWorker&) = delete;
  CallWorker& operator=(const CallWorker&) = delete;

  // Runs `work` on the worker thread and waits up to `limit` for its result. Nothing when the
  // time ran out, and at once while a call that ran out of time is still running: a service that
  // is stuck is not given more work to pile up behind it. A result that arrives after its caller
  // gave up is handed to `discard` on the worker thread, so that what it owns is released there.
  template <typename T>
  std::optional<T> call(std::function<T()> work, std::chrono::milliseconds limit,
                        std::function<void(T&)> discard = {});

  // Queues `work` without waiting for it; it runs even while an earlier call is stuck.
  void post(std::function<void()> work);

 private:
  // Where a call's result meets its caller; read and written under mutex_.
  template <typename T>
  struct Slot {
    std::optional<T> result;
    bool done = false;
    bool abandoned = false;
  };

  void run();

  std::function<void()> setUp_;
  std::function<void()> tearDown_;
  Mutex mutex_;
  CondVar workReady_;
  CondVar resultReady_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  int abandoned_ GUARDED_BY(mutex_) = 0;  // calls still running after their caller left
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last, so that it starts after everything above exists
};

template <typename T>
std::optional<T> CallWorker::call(std::function<T()> work, std::chrono::milliseconds limit,
                                  std::function<void(T&)> discard) {
  auto slot = std::make_shared<Slot<T>>();
  MutexLock lock(mutex_);
  if (abandoned_ > 0 || stopping_) return std::nullopt;
  queue_.push_back([this, slot, work = std::move(work), discard = std::move(discard)] {
    std::optional<T> result = work();
    MutexLock lock(mutex_);
    if (slot->abandoned) {
      --abandoned_;
      lock.unlock();
      if (result && discard) discard(*result);
      return;
    }
    slot->result = std::move(result);
    slot->done = true;
    resultReady_.notifyAll();
  });
  workReady_.notifyOne();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!slot->done) {
    if (!resultReady_.waitUntil(mutex_, deadline) && !slot->done) {
      slot->abandoned = true;
      ++abandoned_;
      return std::nullopt;
    }
  }
  return std::move(slot->result);
}

}  // namespace lumora
