#pragma once

// The idle time as told by a compositor that only says when the user has been idle for a chosen
// time and when input came back. Notices are read when the collector asks, which may be long
// after they came, so several times are watched: those that passed bound the idle time whenever
// it is read, and the moments they were read place it within them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumora {

class IdleWatches {
 public:
  // The times watched, shortest first. The idle time reads 0 until the first has passed; the
  // collector's idle limit (a minute) is one of them, so it is crossed exactly.
  static constexpr auto kWatchedMs = std::to_array<uint32_t>({1000, 5000, 15000, 30000, 60000, 300000});

  // The watch at `index` has passed, read at `nowMs`. A notice is read after its time passed, so
  // each one read tells a moment that the last input came at or before; the earliest is kept.
  void passed(std::size_t index, uint64_t nowMs) {
    // A watch passes once a stretch: one that passes again means input came in between without
    // its notice having been read.
    if (idle_[index]) resumed();
    idle_[index] = true;
    uint64_t since = nowMs - kWatchedMs[index];
    idleSinceMs_ = idleSinceMs_ ? std::min(*idleSinceMs_, since) : since;
  }
  void resumed() {
    idle_.fill(false);
    idleSinceMs_.reset();
  }
  uint32_t idleMs(uint64_t nowMs) const {
    // How many watches passed, as the longest one that did says (notices that come together may
    // be read in any order).
    std::size_t passed = idle_.size();
    while (passed > 0 && !idle_[passed - 1]) --passed;
    if (passed == 0 || !idleSinceMs_) return 0;
    uint64_t idle = nowMs - *idleSinceMs_;
    idle = std::max<uint64_t>(idle, kWatchedMs[passed - 1]);
    if (passed < idle_.size()) idle = std::min<uint64_t>(idle, kWatchedMs[passed] - 1);
    return static_cast<uint32_t>(std::min<uint64_t>(idle, UINT32_MAX));
  }

 private:
  std::array<bool, kWatchedMs.size()> idle_{};
  // When the last input came, as early as the notices read of this stretch tell.
  std::optional<uint64_t> idleSinceMs_;
};

}  // namespace lumora
