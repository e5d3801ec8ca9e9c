#include "platform/call_worker.h"

namespace lumora {

CallWorker::CallWorker(std::function<void()> setUp, std::function<void()> tearDown)
    : setUp_(std::move(setUp)), tearDown_(std::move(tearDown)), thread_([this] { run(); }) {}

CallWorker::~CallWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_one();
  thread_.join();
}

void CallWorker::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  workReady_.notify_one();
}

void CallWorker::run() {
  if (setUp_) setUp_();
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      workReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // What was queued before the end still runs: releases of what the service handed out
      // must happen on this thread.
      if (queue_.empty()) break;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
  }
  if (tearDown_) tearDown_();
}

}  // namespace lumora
