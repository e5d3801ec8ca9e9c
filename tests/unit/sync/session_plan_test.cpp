#include "sync/session_plan.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

constexpr int64_t kT = 1700000000000;
constexpr int64_t kMin = 60000;

using Kind = SessionOp::Kind;

SessionOp extend(int64_t from, int64_t to) { return {Kind::kExtend, "auto-dev-1", from, to}; }
SessionOp create(int64_t from, int64_t to) { return {Kind::kCreate, "", from, to}; }
TailState tailOf(const std::string& goal, int64_t endMs) { return {"auto-dev-1", goal, endMs}; }

TEST(AutoSessionId, DependsOnlyOnDeviceAndStart) {
  EXPECT_EQ(autoSessionId("0a1b2c3d", kT), "auto-0a1b2c3d-1700000000000");
}

TEST(PlanSessions, FollowsWorkAsItGrows) {
  // The first upload of a five-minute segment makes a session; a minute later the same segment
  // has grown, its first five minutes are covered by that session, and the rest extends it.
  EXPECT_EQ(planSessions({kT, kT + 5 * kMin}, {}, std::nullopt, "G", 0),
            std::vector<SessionOp>{create(kT, kT + 5 * kMin)});
  EXPECT_EQ(planSessions({kT, kT + 6 * kMin}, {{kT, kT + 5 * kMin}}, tailOf("G", kT + 5 * kMin), "G", 0),
            std::vector<SessionOp>{extend(kT + 5 * kMin, kT + 6 * kMin)});
}

TEST(PlanSessions, DecidesBetweenExtendCreateAndNothing) {
  struct Case {
    const char* name;
    Interval interval;
    std::vector<Interval> busy;
    std::optional<TailState> tail;
    int64_t otherGoalEndMs;
    std::vector<SessionOp> expected;
  };
  const int64_t end = kT + kMin;  // where the tail session ends
  const Case cases[] = {
      {"29999 ms without a tail is left out", {kT, kT + 29999}, {}, std::nullopt, 0, {}},
      {"30000 ms without a tail is a session",
       {kT, kT + 30000},
       {},
       std::nullopt,
       0,
       {create(kT, kT + 30000)}},
      {"a gap of 10000 ms is bridged",
       {end + 10000, end + 20000},
       {},
       tailOf("G", end),
       0,
       {extend(end, end + 20000)}},
      {"a gap of 10001 ms starts a new session",
       {end + 10001, end + 50001},
       {},
       tailOf("G", end),
       0,
       {create(end + 10001, end + 50001)}},
      {"too short to stand alone after a long gap", {end + 10001, end + 20000}, {}, tailOf("G", end), 0, {}},
      {"another goal's tail is not extended",
       {end, end + 40000},
       {},
       tailOf("H", end),
       0,
       {create(end, end + 40000)}},
      {"work on another goal came in between",
       {end + 5000, end + 45000},
       {},
       tailOf("G", end),
       end + 1,
       {create(end + 5000, end + 45000)}},
      {"other goal's work ended with the tail",
       {end + 5000, end + 45000},
       {},
       tailOf("G", end),
       end,
       {extend(end, end + 45000)}},
      {"a tail ending after the piece starts is not extended",
       {end - 1000, end + 40000},
       {},
       tailOf("G", end),
       0,
       {create(end - 1000, end + 40000)}},
      {"a gap partly covered by another session",
       {end + 8000, end + 9000},
       {{end + 2000, end + 3000}},
       tailOf("G", end),
       0,
       {}},
      {"a gap that another session covers completely is not bridged",
       {end, end + 40000},
       {{end, end + 6000}},
       tailOf("G", end),
       0,
       {create(end + 6000, end + 40000)}},
      {"only free time is covered; the bridged tail follows",
       {end, end + 100000},
       {{end + 20000, end + 30000}},
       tailOf("G", end),
       0,
       {extend(end, end + 20000), create(end + 30000, end + 100000)}},
      {"a session running until now covers everything",
       {kT, kT + kMin},
       {{kT - kMin, kT + 2 * kMin}},
       std::nullopt,
       0,
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(planSessions(c.interval, c.busy, c.tail, "G", c.otherGoalEndMs), c.expected) << c.name;
  }
}

TEST(PlanSessions, ContinuesOwnSessionsThatEndWhereTheStretchStarts) {
  const int64_t end = kT + kMin;
  const std::vector<OwnSession> own = {{"auto-dev-0", {kT, end}}};
  // Uploads of other goals came in between, but nothing fits between the session and the stretch.
  EXPECT_EQ(
      planSessions({kT, end + 5000}, {{kT, end}}, TailState{"auto-dev-9", "H", end + kMin}, "G", end, own),
      (std::vector<SessionOp>{{Kind::kExtend, "auto-dev-0", end, end + 5000}}));
  EXPECT_EQ(planSessions({kT, end + 5000}, {{kT, end}}, TailState{"auto-dev-0", "G", end}, "G", end + 1, own),
            (std::vector<SessionOp>{{Kind::kExtend, "auto-dev-0", end, end + 5000}}));
  // A stretch one millisecond later is not a continuation.
  EXPECT_EQ(planSessions({end + 1, end + 5000}, {{kT, end}}, TailState{"auto-dev-9", "H", end + kMin}, "G",
                         end, own),
            std::vector<SessionOp>{});
}

TEST(ResumeTail, FollowsOwnSessionsTheTailDoesNotKnow) {
  const std::vector<OwnSession> own = {{"auto-dev-1", {kT, kT + 6 * kMin}},
                                       {"auto-dev-0", {kT - kMin, kT - 1}}};
  // An extension whose reply was lost.
  EXPECT_EQ(resumeTail(tailOf("G", kT + 5 * kMin), own, "G"), (TailState{"auto-dev-1", "G", kT + 6 * kMin}));
  // A session made whose reply was lost, after work on another goal or before any tail.
  EXPECT_EQ(resumeTail(TailState{"auto-dev-9", "H", kT + kMin}, own, "G"),
            (TailState{"auto-dev-1", "G", kT + 6 * kMin}));
  EXPECT_EQ(resumeTail(std::nullopt, own, "G"), (TailState{"auto-dev-1", "G", kT + 6 * kMin}));
  // A tail that already ends as late or later stays.
  EXPECT_EQ(resumeTail(tailOf("G", kT + 6 * kMin), own, "G"), tailOf("G", kT + 6 * kMin));
  EXPECT_EQ(resumeTail(TailState{"auto-dev-9", "H", kT + 7 * kMin}, own, "G"),
            (TailState{"auto-dev-9", "H", kT + 7 * kMin}));
  EXPECT_EQ(resumeTail(std::nullopt, {}, "G"), std::nullopt);
}

}  // namespace
}  // namespace lumora
