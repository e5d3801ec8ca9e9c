#include "app/history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "support/temp_dir.h"
#include "unit/app/command_fixture.h"

namespace lumora {
namespace {

using testing::localMs;
using testing::readFile;

class HistoryTest : public testing::CommandFixture {
 protected:
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const Json& s : list) out.push_back(s["id"]);
    return out;
  }
};

TEST_F(HistoryTest, AnyDayIsItsOwnWindowClippedLatestFirstWithTheLiveSegmentOnlyOnItsDay) {
  Segment evening = stored(localMs(2025, 2, 27, 20), localMs(2025, 2, 27, 21));
  Segment acrossStart = stored(localMs(2025, 2, 28, 3, 30), localMs(2025, 2, 28, 4, 30), "firefox", "a.org");
  Segment lateNight = stored(localMs(2025, 3, 1, 1), localMs(2025, 3, 1, 2));  // still 28 February's day
  Segment morning = stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10));
  setCurrent(localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 30));

  Json past = run("get_day", {{"date", "2025-02-28"}});
  EXPECT_EQ(past["date"], "2025-02-28");
  EXPECT_EQ(past["today"], false);
  EXPECT_EQ(past["startMs"], localMs(2025, 2, 28, 4));
  EXPECT_EQ(past["endMs"], localMs(2025, 3, 1, 4));
  EXPECT_EQ(ids(past["segments"]), (std::vector<std::string>{lateNight.id, acrossStart.id}));
  EXPECT_EQ(past["segments"][1]["startMs"], localMs(2025, 2, 28, 4));  // clipped
  EXPECT_EQ(past["segments"][1]["site"], "a.org");
  EXPECT_TRUE(past["currentId"].is_null());

  Json today = run("get_day", {{"date", "2025-03-01"}});
  EXPECT_EQ(today["today"], true);
  // Today's day is what the state view lists, in the same order.
  EXPECT_EQ(today["segments"], run("get_state", Json::object())["today"]);
  EXPECT_EQ(today["currentId"], today["segments"][0]["id"]);
  EXPECT_EQ(ids(today["segments"])[1], morning.id);
  EXPECT_EQ(run("get_day", Json::object()), today);  // no date: today's

  // At 02:00 the day is still the one that began yesterday at 04:00.
  now_ = localMs(2025, 3, 1, 2);
  EXPECT_EQ(run("get_day", Json::object())["date"], "2025-02-28");

  Json nothing = run("get_day", {{"date", "2024-06-01"}});
  EXPECT_EQ(nothing["segments"], Json::array());
  (void)evening;
}

TEST_F(HistoryTest, DatesMustBeRealCalendarDates) {
  for (const char* bad : {"2025-02-29", "2025-13-01", "2025-00-10", "2025-04-31", "2025-3-01", "2025-03-1",
                          "+025-03-01", "2025-03-01 ", "1969-12-31", "2025/03/01", ""}) {
    EXPECT_FALSE(call("get_day", {{"date", bad}})) << bad;
  }
  EXPECT_FALSE(call("get_day", {{"date", nullptr}}));
  EXPECT_FALSE(call("get_week", {{"date", 20250301}}));
  EXPECT_EQ(parseDate("2024-02-29"), (CivilDate{2024, 2, 29}));
}

TEST_F(HistoryTest, TheWeekSumsEachDayWithinItsWindowAndNamesTheTopApplications) {
  stored(localMs(2025, 2, 22, 23), localMs(2025, 2, 23, 1));  // the day before the week ends at its end
  stored(localMs(2025, 2, 23, 3), localMs(2025, 2, 23, 5),
         "gimp");  // 1 h on the 22nd's day, 1 h on the 23rd's
  stored(localMs(2025, 2, 26, 9), localMs(2025, 2, 26, 12), "firefox");
  setCurrent(localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 30));
  Json week = run("get_week", {{"date", "2025-03-01"}});
  std::vector<std::pair<std::string, int64_t>> days;
  for (const Json& day : week["days"]) days.emplace_back(day["date"], day["totalMs"]);
  const int64_t hour = 3600000;
  EXPECT_EQ(days, (std::vector<std::pair<std::string, int64_t>>{{"2025-02-23", hour},
                                                                {"2025-02-24", 0},
                                                                {"2025-02-25", 0},
                                                                {"2025-02-26", 3 * hour},
                                                                {"2025-02-27", 0},
                                                                {"2025-02-28", 0},
                                                                {"2025-03-01", hour / 2}}));
  EXPECT_EQ(week["days"][0]["startMs"], localMs(2025, 2, 23, 4));
  EXPECT_EQ(dumpCompact(week["apps"]), R"([{"app":"firefox","ms":10800000},{"app":"gimp","ms":3600000},)"
                                       R"({"app":"code","ms":1800000}])");
}

TEST_F(HistoryTest, DeletingSeveralSegmentsOfADayRemovesEachAndQueuesEveryId) {
  Segment a = stored(localMs(2025, 2, 28, 9), localMs(2025, 2, 28, 10));
  Segment b = stored(localMs(2025, 2, 28, 10), localMs(2025, 2, 28, 11));
  Segment kept = stored(localMs(2025, 2, 28, 11), localMs(2025, 2, 28, 12));
  Segment otherDay = stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10));
  Json view = run("delete_segments", {{"date", "2025-02-28"}, {"ids", {a.id, b.id, otherDay.id}}});
  EXPECT_EQ(ids(view["segments"]), (std::vector<std::string>{kept.id}));
  EXPECT_EQ(readDayFile(systemFiles(), dir_.path(), "2025-03-01").size(), 1u);  // not that day's: left alone
  EXPECT_EQ(loadSyncState(systemFiles(), shared_.syncPath).deleted,
            (std::vector<std::string>{a.id, b.id, otherDay.id}));

  setCurrent(localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 30));
  view = run("delete_segments",
             {{"date", "2025-03-01"}, {"ids", {"1a2b3c4d-" + std::to_string(localMs(2025, 3, 1, 11))}}});
  EXPECT_TRUE(view["currentId"].is_null());
  EXPECT_EQ(ids(view["segments"]), (std::vector<std::string>{otherDay.id}));

  EXPECT_FALSE(call("delete_segments", {{"date", "2025-03-01"}, {"ids", {1}}}));
  EXPECT_FALSE(call("delete_segments", {{"date", "2025-03-01"}, {"ids", "x"}}));
}

TEST_F(HistoryTest, ExportWritesTheChosenFileWithTheDaysSegmentsInOrderOrNothingWhenCancelled) {
  stored(localMs(2025, 2, 26, 10), localMs(2025, 2, 26, 11));  // before the range
  Segment a = stored(localMs(2025, 2, 28, 3, 30), localMs(2025, 2, 28, 4, 30), "firefox", "a.org", "Page");
  Segment b = stored(localMs(2025, 2, 28, 9), localMs(2025, 2, 28, 10), "gimp");
  setCurrent(localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 30));
  {
    MutexLock lock(shared_.mutex);
    shared_.account = Account{};
    shared_.goals.push_back(Goal{"g1", "Thesis", "#fff", {}});
    shared_.rules.push_back(Rule{"r1", RuleKind::kApp, "gimp", "g1"});
  }
  std::optional<SaveDialogRequest> asked;
  std::optional<std::string> answer;
  hooks_.chooseSavePath = [&](const SaveDialogRequest& request) {
    asked = request;
    return answer;
  };
  EXPECT_EQ(run("export_segments", {{"from", "2025-02-27"}, {"to", "2025-03-01"}, {"format", "json"}}),
            (Json{{"saved", false}}));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->suggestedName, "lumora-2025-02-27-2025-03-01.json");
  EXPECT_EQ(asked->extension, "json");

  answer = (dir_.path() / "out.json").string();
  Json reply = run("export_segments", {{"from", "2025-02-27"}, {"to", "2025-03-01"}, {"format", "json"}});
  EXPECT_EQ(reply["saved"], true);
  EXPECT_EQ(reply["rows"], 3);
  std::optional<Json> rows = parseJsonStrict(readFile(dir_.path() / "out.json"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  // The segment across the day start belongs to the day it began in (the 27th's, till 04:00), whole.
  EXPECT_EQ((*rows)[0]["date"], "2025-02-27");
  EXPECT_EQ((*rows)[0]["start"], "2025-02-28T03:30:00+01:00");
  EXPECT_EQ((*rows)[0]["seconds"], 3600);
  EXPECT_EQ((*rows)[1]["goal"], "Thesis");
  EXPECT_EQ((*rows)[2]["date"], "2025-03-01");  // the live one
  (void)a;
  (void)b;

  answer = (dir_.path() / "out.csv").string();
  EXPECT_EQ(run("export_segments", {{"from", "2025-03-01"}, {"to", "2025-03-01"}, {"format", "csv"}})["rows"],
            1);
  EXPECT_EQ(asked->suggestedName, "lumora-2025-03-01.csv");

  answer = (dir_.path() / "no-such-folder" / "x.csv").string();
  reply = run("export_segments", {{"from", "2025-03-01"}, {"to", "2025-03-01"}, {"format", "csv"}});
  EXPECT_EQ(reply["saved"], false);
  EXPECT_TRUE(reply["error"].is_string());

  for (const Json& bad : {Json{{"from", "2025-03-01"}, {"to", "2025-02-28"}, {"format", "csv"}},
                          Json{{"from", "2024-01-01"}, {"to", "2025-03-01"}, {"format", "csv"}},
                          Json{{"from", "2025-03-01"}, {"to", "2025-03-01"}, {"format", "xlsx"}}}) {
    EXPECT_FALSE(call("export_segments", bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

TEST_F(HistoryTest, ThePollSendsTodaysStoredSegmentsOnlyWhenTheyMayHaveChanged) {
  Segment morning = stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10));
  setCurrent(localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 30));
  const Json state = run("get_state");
  EXPECT_FALSE(state.contains("storedTag"));  // the state view stays as it is

  Json first = run("poll_state", {{"tag", ""}});
  EXPECT_EQ(first["storedSame"], false);
  EXPECT_EQ(first["today"], state["today"]);
  const std::string tag = first["storedTag"];

  // Nothing stored changed: only the segment in progress comes, the rest of the view in full.
  now_ += 2000;
  Json again = run("poll_state", {{"tag", tag}});
  EXPECT_EQ(again["storedSame"], true);
  EXPECT_EQ(again["storedTag"], tag);
  EXPECT_EQ(ids(again["today"]),
            (std::vector<std::string>{"1a2b3c4d-" + std::to_string(localMs(2025, 3, 1, 11))}));
  EXPECT_EQ(again["nowMs"], now_);

  // A stored segment more, or one fewer, or a new day: the whole list again, under a new tag.
  Segment later = stored(localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 10, 30));
  Json grown = run("poll_state", {{"tag", tag}});
  EXPECT_EQ(grown["storedSame"], false);
  EXPECT_EQ(ids(grown["today"]).size(), 3u);
  run("delete_segment", {{"id", later.id}});
  Json shrunk = run("poll_state", {{"tag", grown["storedTag"]}});
  EXPECT_EQ(shrunk["storedSame"], false);
  EXPECT_EQ(ids(shrunk["today"]).size(), 2u);
  now_ = localMs(2025, 3, 2, 12);
  EXPECT_EQ(run("poll_state", {{"tag", shrunk["storedTag"]}})["storedSame"], false);
  EXPECT_EQ(run("poll_state", {{"tag", 7}})["storedSame"], false);  // a tag that is no text matches nothing
  (void)morning;
}

}  // namespace
}  // namespace lumora
