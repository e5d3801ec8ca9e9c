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
  const Json row = activityRow(s, kKey, "0a1b2c3d", "g1", kNow + 1, true).value();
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

  const Json bare = activityRow(s, kKey, "0a1b2c3d", std::nullopt, kNow, false).value();
  EXPECT_FALSE(bare.contains("channel"));
  EXPECT_TRUE(bare["goal_id"].is_null());
}

// A name that cannot be sealed must not leave in any other form: nothing is sent, not even the
// second try without "channel", and the cycle learns why.
TEST(ActivityUpload, ANameThatCannotBeSealedSendsNothing) {
  const Account account;
  int requests = 0;
  SyncContext context{.account = account, .key = std::vector<uint8_t>(31, 3), .deviceId = "0a1b2c3d"};
  context.transport = [&](const HttpRequest&) -> Result<HttpResponse> {
    ++requests;
    return HttpResponse{201, ""};
  };
  Segment s = segment("0a1b2c3d-1700000000000", kNow, kNow + 45000, "writer");
  s.channel = "Chan";
  EXPECT_FALSE(activityRow(s, context.key, "0a1b2c3d", std::nullopt, kNow, true));
  Result<void> sent = uploadActivity(context, s, std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), kSealingFailed);
  EXPECT_EQ(requests, 0);
}

// The row goes again without "channel" only when the backend refuses it; a failure on the way
// or a server error ends the upload with its error, so the channel is not lost for good.
TEST(ActivityUpload, DropsTheChannelOnlyWhenTheBackendRefusesTheRow) {
  struct Case {
    const char* name;
    Result<HttpResponse> first;
    int requests;
    bool uploaded;
    const char* error;
  };
  const Case cases[] = {
      {"refused", HttpResponse{400, "{}"}, 2, true, ""},
      {"unknown column", HttpResponse{422, "{}"}, 2, true, ""},
      {"transport failure", failure(std::string("connection reset")), 1, false, "connection reset"},
      {"server error", HttpResponse{503, ""}, 1, false, "http 503"},
  };
  const Account account;
  for (const Case& c : cases) {
    std::vector<Json> rows;
    SyncContext context{.account = account, .key = kKey, .deviceId = "0a1b2c3d"};
    context.transport = [&](const HttpRequest& request) -> Result<HttpResponse> {
      rows.push_back(Json::parse(request.body.value())[0]);
      if (rows.size() == 1) return c.first;
      return HttpResponse{201, ""};
    };
    Segment s = segment("0a1b2c3d-1700000000000", kNow, kNow + 45000, "chrome", "youtube.com");
    s.channel = "Chan";
    Result<void> sent = uploadActivity(context, s, std::nullopt);
    ASSERT_EQ(static_cast<int>(rows.size()), c.requests) << c.name;
    EXPECT_TRUE(rows[0].contains("channel")) << c.name;
    if (c.requests == 2) {
      EXPECT_FALSE(rows[1].contains("channel")) << c.name;
    }
    EXPECT_EQ(static_cast<bool>(sent), c.uploaded) << c.name;
    if (!sent) {
      EXPECT_EQ(sent.error(), c.error) << c.name;
    }
  }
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
