#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "util/thread_annotations.h"

namespace lumora {

// Whether the autostart entry exists, as the views show it. Every view shows it and the page asks
// for one every two seconds, while reading the entry costs a file's status on Linux and two
// registry reads on Windows; so the answer is kept, and read anew once it is a minute old (a
// change made outside the program shows within that minute) or after forget (the program changed
// the entry, or the window was just shown). Any thread may call.
class AutostartAnswer {
 public:
  static constexpr int64_t kKeptMs = 60000;

  explicit AutostartAnswer(std::function<bool()> read) : read_(std::move(read)) {}

  // The kept answer, or the entry read anew when there is none or it was kept since before
  // `nowMs` - kKeptMs (or, for a clock set back, after `nowMs`).
  bool get(int64_t nowMs) EXCLUDES(mutex_);
  // The next get reads the entry.
  void forget() EXCLUDES(mutex_);

 private:
  const std::function<bool()> read_;
  Mutex mutex_;
  bool known_ GUARDED_BY(mutex_) = false;
  bool value_ GUARDED_BY(mutex_) = false;
  int64_t readAtMs_ GUARDED_BY(mutex_) = 0;
};

}  // namespace lumora
