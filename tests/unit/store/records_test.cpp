#include "store/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/data_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(Records, SettingsWrittenPrettyInOrderWithNullPause) {
  TempDir dir;
  Settings settings;
  settings.deviceId = "1a2b3c4d";
  settings.excluded = {"Steam.exe"};
  ASSERT_TRUE(saveSettings(systemFiles(), dir.path(), settings));
  EXPECT_EQ(readFile(dir.path() / "settings.json"),
            "{\n  \"recording\": false,\n  \"pausedUntilMs\": null,\n  \"deviceId\": \"1a2b3c4d\",\n"
            "  \"excluded\": [\n    \"Steam.exe\"\n  ],\n  \"recognize\": false,\n  \"dayStartHour\": 4\n}");
  // The temporary sibling the write went through is gone: the folder holds the file alone.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  EXPECT_EQ(loadSettings(systemFiles(), dir.path()), settings);
}

TEST(Records, SettingsReading) {
  struct Case {
    const char* text;
    bool readable;
    uint32_t hour;
    std::optional<int64_t> paused;
  };
  const Case cases[] = {
      {R"({"deviceId":"ab"})", true, 4, std::nullopt},
      {R"({"deviceId":"ab","pausedUntilMs":null,"dayStartHour":0})", true, 0, std::nullopt},
      {R"({"deviceId":"ab","pausedUntilMs":17,"future":[1]})", true, 4, 17},
      {R"({"recording":true})", false, 0, std::nullopt},                   // no deviceId
      {R"({"deviceId":"ab","recording":"yes"})", false, 0, std::nullopt},  // wrong type
      {R"({"deviceId":"ab","dayStartHour":-1})", false, 0, std::nullopt},
      {R"({"deviceId":"ab","dayStartHour":4.5})", false, 0, std::nullopt},
      {R"({"deviceId":"ab","excluded":["a",1]})", false, 0, std::nullopt},
      {R"({"deviceId":"ab","deviceId":"cd"})", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.path() / "settings.json", c.text);
    std::optional<Settings> settings = loadSettings(systemFiles(), dir.path());
    ASSERT_EQ(settings.has_value(), c.readable) << c.text;
    if (!settings) continue;
    EXPECT_EQ(settings->dayStartHour, c.hour) << c.text;
    EXPECT_EQ(settings->pausedUntilMs, c.paused) << c.text;
  }
}

TEST(Records, SegmentOmitsAbsentMembersAndRequiresTheRest) {
  Segment segment{"1a2b3c4d-1718000000000",
                  1718000000000,
                  1718000060000,
                  "chrome.exe",
                  "youtube.com",
                  std::nullopt,
                  "Channel",
                  ""};
  EXPECT_EQ(dumpCompact(segmentToJson(segment)),
            R"({"id":"1a2b3c4d-1718000000000","startMs":1718000000000,"endMs":1718000060000,)"
            R"("app":"chrome.exe","site":"youtube.com","channel":"Channel","title":""})");
  EXPECT_EQ(segmentFromJson(segmentToJson(segment)), segment);
  EXPECT_FALSE(segmentFromJson(*parseJsonStrict(R"({"id":"a","startMs":1,"endMs":2,"app":"x"})")));
  EXPECT_FALSE(
      segmentFromJson(*parseJsonStrict(R"({"id":"a","startMs":1,"endMs":2,"app":"x","title":"","page":3})")));
}

TEST(Records, SyncStateFormAndDefaults) {
  SyncState sync;
  sync.sent["d-1"] = 5;
  sync.deleted = {"d-2"};
  sync.ruleChanges.push_back(RuleChange{"u", "site", "github.com", std::nullopt, true});
  sync.tail = TailState{"auto-d-1", "g", 9};
  sync.otherGoalEndMs = 3;
  sync.guesses["k"] = Memo{"unsure", 7, false};
  sync.guesses["t"] = Memo{"g", 8, true};
  EXPECT_EQ(dumpCompact(syncStateToJson(sync)),
            R"({"sent":{"d-1":5},"deleted":["d-2"],)"
            R"("ruleChanges":[{"id":"u","kind":"site","pattern":"github.com","goalId":null,"removed":true}],)"
            R"("tail":{"sessionId":"auto-d-1","goalId":"g","endMs":9},"otherGoalEndMs":3,)"
            R"("guesses":{"k":{"answer":"unsure","atMs":7},"t":{"answer":"g","atMs":8,"taught":true}}})");

  TempDir dir;
  ASSERT_TRUE(saveSyncState(systemFiles(), dir.path() / "sync.json", sync));
  EXPECT_EQ(loadSyncState(systemFiles(), dir.path() / "sync.json"), sync);

  writeFile(dir.path() / "sync.json", "{}");
  EXPECT_EQ(loadSyncState(systemFiles(), dir.path() / "sync.json"), SyncState{});
  writeFile(dir.path() / "sync.json", R"({"deleted":["a"],"tail":{"sessionId":"s"}})");
  EXPECT_EQ(loadSyncState(systemFiles(), dir.path() / "sync.json"), SyncState{});  // unreadable as a whole
  writeFile(dir.path() / "sync.json", R"({"ruleChanges":[{"id":"a","kind":"app","pattern":"x"}]})");
  SyncState loaded = loadSyncState(systemFiles(), dir.path() / "sync.json");
  ASSERT_EQ(loaded.ruleChanges.size(), 1u);
  EXPECT_FALSE(loaded.ruleChanges[0].removed);
  EXPECT_FALSE(loaded.ruleChanges[0].goalId);
}

TEST(Records, RuleKindNamesAreExact) {
  EXPECT_EQ(ruleKindFromName("channel"), RuleKind::kChannel);
  EXPECT_FALSE(ruleKindFromName("Site"));
  EXPECT_FALSE(ruleKindFromName("other"));
  EXPECT_EQ(ruleKindName(RuleKind::kTitle), "title");
}

}  // namespace
}  // namespace lumora
