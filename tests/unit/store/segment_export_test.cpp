#include "store/segment_export.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/json.h"
#include "util/local_time.h"

namespace lumora {
namespace {

using testing::localMs;
using testing::ScopedTimeZone;

ExportRow row(std::string app, std::optional<std::string> site = {}, std::optional<std::string> page = {},
              std::optional<std::string> goal = {}) {
  const int64_t start = localMs(2025, 3, 1, 9, 5, 9);
  return ExportRow{"2025-03-01",
                   Segment{"d-1", start, start + 90500, std::move(app), std::move(site), std::move(page),
                           std::nullopt, "t"},
                   std::move(goal)};
}

TEST(SegmentExportTest, TimesAreLocalWithTheOffsetInForceAtTheirInstant) {
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(isoLocalTime(localMs(2025, 3, 1, 9, 5, 9)), "2025-03-01T09:05:09+01:00");
  EXPECT_EQ(isoLocalTime(localMs(2025, 7, 1, 23, 59, 59) + 999), "2025-07-01T23:59:59+02:00");
  // The hour the clocks go back happens twice; each instant says which of the two it is.
  const int64_t firstPass = daysFromCivil({2025, 10, 26}) * 86400000 + 30 * 60000;  // 00:30 UTC
  EXPECT_EQ(isoLocalTime(firstPass), "2025-10-26T02:30:00+02:00");
  EXPECT_EQ(isoLocalTime(firstPass + 3600000), "2025-10-26T02:30:00+01:00");
}

TEST(SegmentExportTest, CsvHasAHeaderCrlfLinesAndQuotesOnlyWhatNeedsIt) {
  ScopedTimeZone zone("Europe/Berlin");
  const std::string csv =
      exportCsv({row("code"), row("firefox", "a,b.example", "Say \"hi\"\nthere", "Thesis")});
  EXPECT_EQ(csv,
            "\xEF\xBB\xBF"
            "date,start,end,seconds,app,site,page,channel,goal\r\n"
            "2025-03-01,2025-03-01T09:05:09+01:00,2025-03-01T09:06:39+01:00,90,code,,,,\r\n"
            "2025-03-01,2025-03-01T09:05:09+01:00,2025-03-01T09:06:39+01:00,90,firefox,\"a,b.example\","
            "\"Say \"\"hi\"\"\nthere\",,Thesis\r\n");
}

TEST(SegmentExportTest, ANameThatBeginsLikeAFormulaIsKeptAsText) {
  struct Case {
    std::string page;
    std::string field;
  };
  const Case cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTab", "'\tTab"},
      {"a = b", "a = b"},
  };
  for (const Case& c : cases) {
    const std::string csv = exportCsv({row("code", std::nullopt, c.page)});
    const std::string line = csv.substr(csv.find("\r\n") + 2);
    EXPECT_NE(line.find(",code,," + c.field + ",,\r\n"), std::string::npos) << c.page << " gave " << line;
  }
}

TEST(SegmentExportTest, JsonHasEveryColumnWithNullForWhatIsAbsent) {
  ScopedTimeZone zone("Europe/Berlin");
  std::optional<Json> parsed =
      parseJsonStrict(exportJson({row("code"), row("=sum", "б.рф", "Страница", "Цель")}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(dumpCompact((*parsed)[0]),
            R"({"date":"2025-03-01","start":"2025-03-01T09:05:09+01:00","end":"2025-03-01T09:06:39+01:00",)"
            R"("seconds":90,"app":"code","site":null,"page":null,"channel":null,"goal":null})");
  // JSON is not a spreadsheet: names stay as they are.
  EXPECT_EQ((*parsed)[1]["app"], "=sum");
  EXPECT_EQ((*parsed)[1]["page"], "Страница");
  EXPECT_EQ((*parsed)[1]["goal"], "Цель");
  EXPECT_EQ(exportJson({}), "[]\n");
}

}  // namespace
}  // namespace lumora
