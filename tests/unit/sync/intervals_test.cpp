#include "sync/intervals.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(SubtractIntervals, CutsEveryOverlappedPieceAndDropsEmptyParts) {
  struct Case {
    const char* name;
    Interval from;
    std::vector<Interval> cut;
    std::vector<Interval> expected;
  };
  const Case cases[] = {
      {"nothing to cut", {10, 20}, {}, {{10, 20}}},
      {"touching ends do not overlap", {10, 20}, {{0, 10}, {20, 30}}, {{10, 20}}},
      {"hole in the middle", {10, 20}, {{12, 15}}, {{10, 12}, {15, 20}}},
      {"covered completely", {10, 20}, {{5, 25}}, {}},
      {"unsorted, overlapping cuts",
       {0, 100},
       {{60, 70}, {10, 30}, {20, 40}},
       {{0, 10}, {40, 60}, {70, 100}}},
      {"cut covering the start", {10, 20}, {{0, 11}}, {{11, 20}}},
      {"empty interval", {10, 10}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(subtractIntervals(c.from, c.cut), c.expected) << c.name;
}

}  // namespace
}  // namespace lumora
