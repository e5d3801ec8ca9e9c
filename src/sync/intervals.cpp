#include "sync/intervals.h"

#include <algorithm>

namespace lumora {

bool overlaps(const Interval& a, const Interval& b) { return a.start < b.end && b.start < a.end; }

std::vector<Interval> subtractIntervals(const Interval& from, const std::vector<Interval>& cut) {
  std::vector<Interval> pieces;
  if (from.end > from.start) pieces.push_back(from);
  for (const Interval& c : cut) {
    std::vector<Interval> next;
    for (const Interval& p : pieces) {
      if (!overlaps(p, c)) {
        next.push_back(p);
        continue;
      }
      if (c.start > p.start) next.push_back({p.start, c.start});
      if (c.end < p.end) next.push_back({c.end, p.end});
    }
    pieces = std::move(next);
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  return pieces;
}

}  // namespace lumora
