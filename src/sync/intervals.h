#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// The half-open span of time [start, end) in milliseconds.
struct Interval {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const Interval&) const = default;
};

// Whether the two spans share any moment.
bool overlaps(const Interval& a, const Interval& b);

// The pieces of `from` that no interval of `cut` covers, in ascending order, each of positive
// length. `cut` need not be sorted and may overlap itself.
std::vector<Interval> subtractIntervals(const Interval& from, const std::vector<Interval>& cut);

}  // namespace lumora
