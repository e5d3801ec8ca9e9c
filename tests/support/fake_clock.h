#pragma once

#include <cstdint>
#include <functional>

namespace lumora::testing {

// A clock that moves only when the test says so: the wall time in ms since the Unix epoch and a
// wrapping 32-bit millisecond tick that advance together.
struct FakeClock {
  int64_t nowMs = 1718000000000;  // a weekday in June 2024, 06:13:20 UTC
  uint32_t tickMs = 0xFFFF0000u;  // close to the wrap, so that tick arithmetic is exercised

  void advance(int64_t ms) {
    nowMs += ms;
    tickMs += static_cast<uint32_t>(ms);
  }
  // The wall time as the code under test reads it.
  std::function<int64_t()> function() {
    return [this] { return nowMs; };
  }
};

}  // namespace lumora::testing
