// Recognition by the site: what is asked, how often, and how answers attribute uploads.

#include <gtest/gtest.h>

#include "goals/memo_keys.h"
#include "platform/log.h"
#include "support/sync_scene.h"
#include "support/temp_dir.h"

namespace lumora::testing {
namespace {

constexpr int64_t kT = 1767200000000;

class Recognition : public ::testing::Test {
 protected:
  void SetUp() override {
    thesis = scene.addGoal("Thesis", {{"description", "quantum entanglement research"}});
    cooking = scene.addGoal("Cooking");
    scene.server.setAccountSettings(scene.user.id, {{"recognize", true}});
  }

  SyncScene scene;
  std::string thesis;
  std::string cooking;
};

TEST_F(Recognition, EachPageIsAskedAboutOnceAndItsAnswerAttributesTheUpload) {
  Segment notes =
      scene.segment(kT, kT + 2 * kMinuteMs, "okular", std::nullopt, "Quantum entanglement notes.pdf");
  Segment photos =
      scene.segment(kT + 2 * kMinuteMs, kT + 4 * kMinuteMs, "okular", std::nullopt, "Holiday photos");
  const Segment glimpse =
      scene.segment(kT + 4 * kMinuteMs, kT + 5 * kMinuteMs - 1, "okular", std::nullopt, "Quantum glimpse");
  ASSERT_TRUE(scene.cycle({notes, photos, glimpse}, kT + 6 * kMinuteMs));

  const std::vector<Json> asked = scene.requests("POST", "/api/recognize");
  ASSERT_EQ(asked.size(), 1u);
  const Json body = *parseJsonStrict(asked[0]["body"].get<std::string>());
  ASSERT_EQ(body["items"].size(), 2u);
  EXPECT_EQ(body["items"][0]["key"], "page:okular:quantum entanglement notes.pdf");
  EXPECT_EQ(body["goals"].size(), 2u);

  EXPECT_EQ(scene.sync.guesses.at(memoKey("page:okular:quantum entanglement notes.pdf")).answer, thesis);
  EXPECT_EQ(scene.sync.guesses.at(memoKey("page:okular:holiday photos")).answer, "unsure");
  const Json rows = scene.rows("activity");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["goal_id"], thesis);
  EXPECT_TRUE(rows[1]["goal_id"].is_null());
  EXPECT_EQ(scene.rows("sessions").size(), 1u);

  notes.endMs += kMinuteMs;
  photos.endMs += kMinuteMs;
  ASSERT_TRUE(scene.cycle({notes, photos, glimpse}, kT + 7 * kMinuteMs));
  EXPECT_EQ(scene.requests("POST", "/api/recognize").size(), 1u);
}

TEST_F(Recognition, TeachingPassesTheTimersGoalOnAndKeepsIt) {
  const Segment recipe = scene.segment(kT, kT + 3 * kMinuteMs, "code", std::nullopt, "main.cpp");
  scene.sync.guesses[memoKey("page:code:main.cpp")] = Memo{cooking, kT, true};
  ASSERT_TRUE(scene.cycle({recipe}, kT + 4 * kMinuteMs));

  const std::vector<Json> asked = scene.requests("POST", "/api/recognize");
  ASSERT_EQ(asked.size(), 1u);
  const Json item = parseJsonStrict(asked[0]["body"].get<std::string>()).value()["items"][0];
  EXPECT_EQ(item["timerGoal"], cooking);
  EXPECT_EQ(scene.sync.guesses.at(memoKey("page:code:main.cpp")), (Memo{cooking, kT + 4 * kMinuteMs, false}));
  EXPECT_EQ(scene.rows("activity")[0]["goal_id"], cooking);
}

TEST_F(Recognition, AFailedRequestIsLoggedAndAskedAgainLater) {
  TempDir dir;
  setLogPath(dir.path() / "lumora.log");
  const Segment notes =
      scene.segment(kT, kT + 2 * kMinuteMs, "okular", std::nullopt, "Quantum entanglement notes.pdf");
  scene.server.injectFault(
      {.kind = FaultKind::kStatus, .method = "POST", .path = "/api/recognize", .status = 503});
  ASSERT_TRUE(scene.cycle({notes}, kT + 3 * kMinuteMs));
  EXPECT_TRUE(scene.sync.guesses.empty());
  EXPECT_NE(readFile(dir.path() / "lumora.log").find(" recognize: http 503\n"), std::string::npos);
  setLogPath({});

  scene.sync.sent.clear();
  ASSERT_TRUE(scene.cycle({notes}, kT + 4 * kMinuteMs));
  EXPECT_EQ(scene.requests("POST", "/api/recognize").size(), 2u);
  EXPECT_EQ(scene.sync.guesses.size(), 1u);
}

TEST_F(Recognition, NothingIsAskedWhenTheAccountSwitchedItOff) {
  scene.server.updateRow(scene.user.id, "account_settings", "default", {{"recognize", false}});
  const Segment notes =
      scene.segment(kT, kT + 2 * kMinuteMs, "okular", std::nullopt, "Quantum entanglement notes.pdf");
  const Result<CycleResult> result = scene.cycle({notes}, kT + 3 * kMinuteMs, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->recognize, false);
  EXPECT_TRUE(scene.requests("POST", "/api/recognize").empty());
}

}  // namespace
}  // namespace lumora::testing
