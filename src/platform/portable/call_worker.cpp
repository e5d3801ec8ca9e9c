#include "platform/call_worker.h"

namespace lumora {

CallWorker::CallWorker(std::function<void()> setUp, std::function<void()> tearDown)
    : setUp_(std::move(setUp)), tearDown_(std::move(tearDown)), thread_([this] { run(); }) {}

CallWorker::~CallWorker() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  workReady_.notifyOne();
  thread_.join();
}

void CallWorker::post(std::function<void()> work) {
  {
    MutexLock lock(mutex_);
    queue_.push_back(std::move(work));
  }
  workReady_.notifyOne();
}

void CallWorker::run() {
  if (setUp_) setUp_();
  for (;;) {
    std::function<void()> next;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) workReady_.wait(mutex_);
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
