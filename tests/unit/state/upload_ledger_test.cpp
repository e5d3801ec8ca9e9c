#include "state/upload_ledger.h"

#include <gtest/gtest.h>

#include "store/data_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::TempDir;

// The bookkeeping of a fixture: what was sent, the deletions and the rule changes queued.
SyncState record(std::map<std::string, int64_t> sent, std::vector<std::string> deleted,
                 std::vector<RuleChange> ruleChanges = {}) {
  SyncState sync;
  sync.sent = std::move(sent);
  sync.deleted = std::move(deleted);
  sync.ruleChanges = std::move(ruleChanges);
  return sync;
}

RuleChange change(std::string id) { return RuleChange{std::move(id), "app", "code", "g1", false}; }

Segment segmentAt(std::string id, int64_t startMs) {
  return Segment{.id = std::move(id), .startMs = startMs, .endMs = startMs + 40000, .app = "code"};
}

TEST(CycleMerge, KeepsWhatWasQueuedWhileTheCycleRan) {
  SyncState snapshot;
  snapshot.deleted = {"a", "b"};
  snapshot.ruleChanges = {change("r1")};
  snapshot.guesses = {{"k1", Memo{"g1", 10, false}}, {"k2", Memo{"g2", 20, false}}};
  snapshot.sent = {{"s1", 100}};

  SyncState result = snapshot;  // the cycle sent both deletions and the rule change
  result.deleted.clear();
  result.ruleChanges.clear();
  result.sent = {{"s1", 100}, {"s2", 200}};
  result.guesses["k3"] = Memo{"unsure", 30, false};
  result.otherGoalEndMs = 500;

  SyncState live = snapshot;  // meanwhile: a deletion, a rule change, a taught memo and a changed one
  live.deleted.push_back("c");
  live.ruleChanges.push_back(change("r2"));
  live.guesses["k2"] = Memo{"g2", 20, true};
  live.guesses["k4"] = Memo{"g4", 40, true};

  SyncState merged = mergeCycle(snapshot, result, live);
  EXPECT_EQ(merged.deleted, std::vector<std::string>{"c"});
  EXPECT_EQ(merged.ruleChanges, std::vector<RuleChange>{change("r2")});
  EXPECT_TRUE(merged.sent.empty());  // a new rule: everything goes up again
  EXPECT_EQ(merged.guesses.at("k1"), (Memo{"g1", 10, false}));
  EXPECT_EQ(merged.guesses.at("k2"), (Memo{"g2", 20, true}));
  EXPECT_EQ(merged.guesses.at("k3"), (Memo{"unsure", 30, false}));
  EXPECT_EQ(merged.guesses.at("k4"), (Memo{"g4", 40, true}));
  EXPECT_EQ(merged.otherGoalEndMs, 500);

  SyncState quiet = mergeCycle(snapshot, result, snapshot);
  EXPECT_EQ(quiet.sent, result.sent);  // no rule change, "sent" is the cycle's
  EXPECT_TRUE(quiet.deleted.empty());
}

TEST(CycleMerge, DeletionQueuedTwiceDuringTheCycleStaysQueued) {
  SyncState snapshot;
  SyncState live;
  live.deleted = {"x", "x"};
  EXPECT_EQ(mergeCycle(snapshot, snapshot, live).deleted, (std::vector<std::string>{"x", "x"}));
}

// The cycle's side of the fixtures below: it sent every queued deletion and rule change and
// uploaded `uploaded`.
SyncState cycleSentEverything(SyncState copy, const std::vector<Segment>& uploaded) {
  for (const std::string& id : copy.deleted) copy.sent.erase(id);
  copy.deleted.clear();
  copy.ruleChanges.clear();
  for (const Segment& segment : uploaded) copy.sent[segment.id] = segment.endMs;
  return copy;
}

TEST(UploadLedger, DeletionDuringACycleStaysQueuedForTheNext) {
  UploadLedger ledger(record({{"old", 5}}, {"old"}));
  const Segment live = segmentAt("dev-1000", 1000);
  CycleTicket ticket = ledger.startCycle(2000);

  // While the cycle uploads `live`, the user deletes it, and deletes "old" again.
  ledger.segmentDeleted(live.id);
  ledger.segmentDeleted("old");
  ASSERT_TRUE(ledger.finishCycle(ticket, cycleSentEverything(ticket.snapshot, {live})));

  // "old" went with the cycle; the row the cycle uploaded is deleted by the next one.
  EXPECT_EQ(ledger.record().deleted, std::vector<std::string>{live.id});
  EXPECT_TRUE(ledger.deletionQueued(live.id));
  EXPECT_FALSE(ledger.record().sent.contains("old"));
}

TEST(UploadLedger, RuleChangeDuringACycleSendsEverythingAgain) {
  UploadLedger ledger(record({{"a", 10}}, {}, {change("r1")}));
  CycleTicket ticket = ledger.startCycle(2000);
  ledger.ruleChanged(change("r2"), {"a"});
  EXPECT_FALSE(ledger.record().sent.contains("a"));  // today's segments go again at once

  ASSERT_TRUE(ledger.finishCycle(ticket, cycleSentEverything(ticket.snapshot, {segmentAt("b", 0)})));
  // r1 went with the cycle, r2 waits; what the cycle uploaded under the old rules goes again.
  EXPECT_EQ(ledger.record().ruleChanges, std::vector<RuleChange>{change("r2")});
  EXPECT_TRUE(ledger.record().sent.empty());
}

TEST(UploadLedger, FailedCycleKeepsWhatItDidNotConfirm) {
  UploadLedger ledger(record({}, {"x"}, {change("r1")}));
  CycleTicket ticket = ledger.startCycle(2000);
  ledger.ruleChanged(change("r2"), {});
  SyncState result = ticket.snapshot;  // failed before it sent anything but one row
  result.sent["a"] = 7;
  ASSERT_TRUE(ledger.finishCycle(ticket, result));
  EXPECT_EQ(ledger.record().deleted, std::vector<std::string>{"x"});
  EXPECT_EQ(ledger.record().ruleChanges, (std::vector<RuleChange>{change("r1"), change("r2")}));
}

TEST(UploadLedger, MayHaveBeenSentOnceACycleCopiedTheSegmentInProgress) {
  struct Case {
    const char* what;
    bool inSent;
    bool connected;
    int64_t copiedAtMs;  // 0: no cycle
    bool expected;
  } cases[] = {
      {"no cycle yet", false, true, 0, false},
      {"a cycle copied it", false, true, 1000, true},
      {"a cycle before it began", false, true, 999, false},
      {"copied, but nobody to send it to", false, false, 1000, false},
      {"its upload confirmed", true, false, 0, true},
  };
  for (const Case& c : cases) {
    UploadLedger ledger;
    if (c.inSent) ledger = UploadLedger(record({{"s", 1}}, {}));
    if (c.copiedAtMs) (void)ledger.startCycle(c.copiedAtMs);
    EXPECT_EQ(ledger.mayHaveBeenSent(segmentAt("s", 1000), c.connected), c.expected) << c.what;
  }
  // A later cycle's copy never moves the mark back.
  UploadLedger ledger;
  (void)ledger.startCycle(5000);
  (void)ledger.startCycle(3000);
  EXPECT_TRUE(ledger.mayHaveBeenSent(segmentAt("s", 4000), true));
}

TEST(UploadLedger, RestartBetweenCopyAndMergeLosesNothingOwed) {
  TempDir dir;
  const std::filesystem::path syncPath = dir.path() / "sync.json";
  UploadLedger ledger(record({}, {"x"}, {change("r1")}));
  ledger.memoTaught("k", "g1", 50);
  CycleTicket ticket = ledger.startCycle(2000);
  // The cycle sends everything, the segment in progress among it, and the program ends before
  // the merge: sync.json holds the ledger as it was.
  (void)cycleSentEverything(ticket.snapshot, {segmentAt("dev-1500", 1500)});
  ASSERT_TRUE(saveSyncState(systemFiles(), syncPath, ledger.record()));

  UploadLedger restarted(loadSyncState(systemFiles(), syncPath));
  EXPECT_EQ(restarted.record(), ledger.record());
  EXPECT_TRUE(restarted.deletionQueued("x"));  // sent again: the backend takes it twice alike
  EXPECT_EQ(restarted.memos().at("k"), (Memo{"g1", 50, true}));
  // The segment the last run left in progress may be on the account, and this run's cycles know
  // nothing of it.
  EXPECT_FALSE(restarted.mayHaveBeenSent(segmentAt("dev-1500", 1500), true));
  EXPECT_TRUE(restarted.mayHaveBeenSentByLastRun("dev-1500", true));
  EXPECT_FALSE(restarted.mayHaveBeenSentByLastRun("dev-1500", false));
}

TEST(UploadLedger, CycleThatOutlivedADisconnectIsNotMergedBack) {
  UploadLedger ledger(record({{"a", 10}}, {"x"}));
  CycleTicket ticket = ledger.startCycle(2000);
  ledger.reset();
  ledger.segmentDeleted("y");  // the next account's bookkeeping has begun
  EXPECT_FALSE(ledger.finishCycle(ticket, cycleSentEverything(ticket.snapshot, {segmentAt("b", 0)})));
  EXPECT_EQ(ledger.record(), record({}, {"y"}));
  // Nothing the old account's cycle copied concerns the next account.
  EXPECT_FALSE(ledger.mayHaveBeenSent(segmentAt("s", 1000), true));
}

}  // namespace
}  // namespace lumora
