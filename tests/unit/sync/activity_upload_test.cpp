#include "sync/activity_upload.h"

#include <gtest/gtest.h>

#include "account/field_encryption.h"

namespace lumora {
namespace {

constexpr int64_t kNow = 1700000000000;
const std::vector<uint8_t> kKey(32, 3);

Segment segment(std::string id, int64_t startMs, int64_t endMs, std::string app = "code",
                std::optional<std::string> site = std::nullopt) {
  Segment s;
  s.id = std::move(id);
  s.startMs = startMs;
  s.endMs = endMs;
  s.app = std::move(app);
  s.site = std::move(site);
  return s;
}

std::optional<std::string> open(const Json& row, std::string_view member) {
  return decryptField(kKey, row[std::string(member)].get<std::string>(),
                      activityAssociatedData(row["id"].get<std::string>(), member));
}

TEST(NeedsUpload, OnlyNewOrGrownSegments) {
  const std::map<std::string, int64_t> sent = {{"a", 100}};
  EXPECT_FALSE(needsUpload(sent, segment("a", 0, 100)));
  EXPECT_TRUE(needsUpload(sent, segment("a", 0, 101)));
  EXPECT_TRUE(needsUpload(sent, segment("b", 0, 100)));
}

TEST(ActivityRow, NamesAreSealedForTheirRowAndMember) {
  Segment s = segment("0a1b2c3d-1700000000000", kNow, kNow + 45000, "");
  s.page = "report.docx";
  s.channel = "Chan";
  const Json row = activityRow(s, kKey, "0a1b2c3d", "g1", kNow + 1, true);
  EXPECT_EQ(open(row, "app"), "");
  EXPECT_EQ(open(row, "page"), "report.docx");
  EXPECT_EQ(open(row, "channel"), "Chan");
  EXPECT_FALSE(decryptField(kKey, row["page"].get<std::string>(), activityAssociatedData(s.id, "title")));
  EXPECT_TRUE(row["site"].is_null());
  EXPECT_TRUE(row["title"].is_null());
  EXPECT_TRUE(row["deleted_at"].is_null());
  EXPECT_EQ(row["started_at"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(row["ended_at"], "2023-11-14T22:14:05.000Z");
  EXPECT_EQ(row["updated_at"], "2023-11-14T22:13:20.001Z");
  EXPECT_EQ(row["device_id"], "0a1b2c3d");
  EXPECT_EQ(row["goal_id"], "g1");

  const Json bare = activityRow(s, kKey, "0a1b2c3d", std::nullopt, kNow, false);
  EXPECT_FALSE(bare.contains("channel"));
  EXPECT_TRUE(bare["goal_id"].is_null());
}

TEST(RecordSent, WatchingSegmentsSettleForNinetySeconds) {
  struct Case {
    const char* name;
    Segment segment;
    bool recorded;
  };
  const Case cases[] = {
      {"video ended 30 s ago", segment("v1", kNow - 600000, kNow - 30000, "chrome", "youtube.com"), false},
      {"video ended 90 s ago", segment("v2", kNow - 600000, kNow - 90000, "chrome", "youtube.com"), true},
      {"work ended 30 s ago", segment("w", kNow - 600000, kNow - 30000, "chrome", "github.com"), true},
      {"media player", segment("p", kNow - 600000, kNow - 1000, "vlc.exe"), false},
  };
  for (const Case& c : cases) {
    SyncState sync;
    recordSent(sync, c.segment, kNow);
    EXPECT_EQ(sync.sent.contains(c.segment.id), c.recorded) << c.name;
  }
}

TEST(PruneSent, DropsOldEntriesOnlyOnceTheirSegmentLeftTheSpan) {
  const int64_t threeDays = 3 * 86400000LL;
  SyncState sync;
  sync.sent = {{"old", kNow - threeDays},
               {"edge", kNow - kSentKeptMs},
               {"young", kNow - kSentKeptMs + 1},
               {"present", kNow - threeDays}};
  pruneSent(sync, {segment("present", kNow - threeDays - 60000, kNow - threeDays)}, kNow);
  EXPECT_EQ(sync.sent, (std::map<std::string, int64_t>{{"present", kNow - threeDays},
                                                       {"young", kNow - kSentKeptMs + 1}}));
}

}  // namespace
}  // namespace lumora
