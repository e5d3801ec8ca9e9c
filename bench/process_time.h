#pragma once

#include <time.h>

#include <chrono>

namespace lumora::bench {

// Processor time used by the whole process so far, all its threads included.
inline std::chrono::steady_clock::duration processCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace lumora::bench
