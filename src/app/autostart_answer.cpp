#include "app/autostart_answer.h"

namespace lumora {

bool AutostartAnswer::get(int64_t nowMs) {
  MutexLock lock(mutex_);
  if (!known_ || nowMs - readAtMs_ >= kKeptMs || nowMs < readAtMs_) {
    value_ = read_ ? read_() : false;
    readAtMs_ = nowMs;
    known_ = true;
  }
  return value_;
}

void AutostartAnswer::forget() {
  MutexLock lock(mutex_);
  known_ = false;
}

}  // namespace lumora
