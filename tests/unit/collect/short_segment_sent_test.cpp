// A segment in progress is uploaded by every sync cycle, however short it still is. When it then
// ends too short to keep, the account must lose it as this computer does.

#include <gtest/gtest.h>

#include "collect/segment_builder.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

constexpr int64_t kStartMs = 1718000000000;

class ShortSegmentSent : public ::testing::Test {
 protected:
  void SetUp() override {
    MutexLock lock(shared.mutex);
    shared.dataDir = dir.path();
    shared.syncPath = dir.path() / "sync.json";
    shared.current = Segment{.id = "0a1b2c3d-" + std::to_string(kStartMs),
                             .startMs = kStartMs,
                             .endMs = kStartMs + 20000,
                             .app = "writer",
                             .title = "Draft"};
  }

  testing::TempDir dir;
  SharedState shared;
};

TEST_F(ShortSegmentSent, IsQueuedForDeletionWhenACycleMayHaveSentIt) {
  struct Case {
    const char* what;
    bool connected;
    int64_t syncedAtMs;       // when the last pass with a cycle began
    int64_t cycleSnapshotMs;  // when that cycle copied the segments
    bool inSent;
    bool queued;
  };
  const std::vector<Case> cases = {
      {"a cycle began during the stretch", true, kStartMs + 5000, kStartMs + 5100, false, true},
      {"its upload is remembered", true, kStartMs - 90000, kStartMs - 89000, true, true},
      {"the last cycle ran before it began", true, kStartMs - 1000, kStartMs - 900, false, false},
      {"no account", false, kStartMs + 5000, kStartMs + 5100, false, false},
      // The pass began before the stretch, its heartbeat took a while, and the cycle's copy of
      // the segments was taken after the stretch began.
      {"the cycle's copy came after it began", true, kStartMs - 3000, kStartMs + 1000, false, true},
      // A rule edited in the window empties the time of the last cycle; the upload stays made.
      {"a rule change reset the cycle time", true, 0, kStartMs + 5100, false, true},
  };
  for (const Case& c : cases) {
    SetUp();
    MutexLock lock(shared.mutex);
    SyncState record;
    if (c.inSent) record.sent[shared.current->id] = kStartMs + 10000;
    shared.ledger = UploadLedger(record);
    shared.account = c.connected ? std::optional<Account>(Account{.userId = "u"}) : std::nullopt;
    shared.syncedAtMs = c.syncedAtMs;
    (void)shared.ledger.startCycle(c.cycleSnapshotMs);
    const std::string id = shared.current->id;
    EXPECT_FALSE(finishCurrent(shared)) << c.what;
    EXPECT_EQ(shared.ledger.record().deleted == std::vector<std::string>{id}, c.queued) << c.what;
  }
}

TEST_F(ShortSegmentSent, AKeptSegmentIsNotDeleted) {
  MutexLock lock(shared.mutex);
  shared.account = Account{.userId = "u"};
  shared.syncedAtMs = kStartMs + 5000;
  (void)shared.ledger.startCycle(kStartMs + 5100);
  EXPECT_TRUE(finishCurrent(shared, kStartMs + 45000));
  EXPECT_TRUE(shared.ledger.record().deleted.empty());
}

}  // namespace
}  // namespace lumora
