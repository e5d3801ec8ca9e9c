#include "collect/collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "browser/browser_state.h"
#include "goals/memo_keys.h"
#include "platform/log.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/read_only_folder.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::FakeClock;
using testing::FakeDesktop;
using testing::readFile;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::writeFile;

constexpr uint32_t kOwnPid = 4242;

struct FakeSessions : MediaSessionSource {
  std::vector<MediaSession> now;
  std::vector<MediaSession> sessions() override { return now; }
};

struct TrayCall {
  bool recording = false;
  std::optional<int64_t> pausedUntilMs;
  bool unsaved = false;
  bool operator==(const TrayCall&) const = default;
};

class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() {
    auto desktop = std::make_unique<FakeDesktop>(clock_);
    desktop_ = desktop.get();
    collector_.desktop = std::move(desktop);
    collector_.now = clock_.function();
    auto sessions = std::make_unique<FakeSessions>();
    sessions_ = sessions.get();
    collector_.media.sessions = std::move(sessions);
    collector_.browserStateDir = dir_.path() / "browser";
    collector_.channelFor = [this](std::string_view id, int64_t) -> std::optional<std::string> {
      lookedUp_.emplace_back(id);
      return "Fireship";
    };
    collector_.ownName = "lumora";
    collector_.ownPid = kOwnPid;

    shared_.dataDir = dir_.path();
    std::filesystem::create_directories(dir_.path() / "days");
    shared_.syncPath = dir_.path() / "sync.json";
    setLogPath(dir_.path() / "lumora.log");
    MutexLock lock(shared_.mutex);
    shared_.settings.deviceId = "1a2b3c4d";
    shared_.settings.recording = true;
  }

  // Two seconds pass and the collector ticks.
  void tick(int64_t afterMs = 2000) {
    clock_.advance(afterMs);
    collectorTick(collector_, shared_,
                  [this](bool recording, std::optional<int64_t> pausedUntilMs, bool unsaved) {
                    tray_.push_back({recording, pausedUntilMs, unsaved});
                  });
  }
  void ticks(int count) {
    for (int i = 0; i < count; ++i) tick();
  }

  std::optional<Segment> current() {
    MutexLock lock(shared_.mutex);
    return shared_.current;
  }
  std::vector<Segment> stored() {
    return loadRange(systemFiles(), dir_.path(), clock_.nowMs - 7 * 86400000LL, clock_.nowMs + 86400000);
  }
  std::vector<std::string> logLines(std::string_view start) {
    std::vector<std::string> lines;
    std::istringstream log(readFile(dir_.path() / "lumora.log"));
    for (std::string line; std::getline(log, line);) {
      // "YYYY-MM-DD HH:MM:SS message"
      if (line.size() > 20 && line.substr(20).starts_with(start)) lines.push_back(line.substr(20));
    }
    return lines;
  }
  void writeBrowserState(const std::string& app, int64_t ageMs, bool focused, const std::string& title,
                         std::optional<std::string> site, std::optional<std::string> channel = {}) {
    BrowserState state{
        .atMs = clock_.nowMs - ageMs, .focused = focused, .site = site, .title = title, .channel = channel};
    writeFile(browserStateFile(*collector_.browserStateDir, app), browserStateText(state));
  }
  // Runs f with the state's lock held. The analysis does not follow a held lock into a lambda, so
  // the lambdas given here are exempt from it.
  template <typename F>
  void withShared(F&& f) {
    MutexLock lock(shared_.mutex);
    f(shared_);
  }

  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  FakeClock clock_;
  FakeDesktop* desktop_ = nullptr;
  FakeSessions* sessions_ = nullptr;
  Collector collector_;
  SharedState shared_;
  std::vector<TrayCall> tray_;
  std::vector<std::string> lookedUp_;
};

TEST_F(CollectorTest, LogsTheFirstProcessedSampleAndEverySixtiethAfterIt) {
  desktop_->show("code", "main.cpp", 2001);
  desktop_->idle = 1999;
  withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { s.settings.recording = false; });
  ticks(3);  // skipped at the gate: not counted
  withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { s.settings.recording = true; });
  tick();
  EXPECT_EQ(logLines("sample:"), std::vector<std::string>{"sample: app=code pid=2001 idle=1s media=false"});
  ticks(59);
  EXPECT_EQ(logLines("sample:").size(), 1u);
  tick();
  EXPECT_EQ(logLines("sample:").size(), 2u);
}

TEST_F(CollectorTest, AnEndedPauseRefreshesTheTrayOnceAndRecordsInTheSameTick) {
  desktop_->show("code", "main.cpp");
  int64_t until = clock_.nowMs + 5000;
  withShared([&](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { s.settings.pausedUntilMs = until; });
  ticks(2);  // paused
  EXPECT_TRUE(tray_.empty());
  EXPECT_FALSE(current());
  tick();  // the pause has run out
  EXPECT_EQ(tray_, (std::vector<TrayCall>{{true, until}}));
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->startMs, clock_.nowMs);
  tick();
  EXPECT_EQ(tray_.size(), 1u);
}

TEST_F(CollectorTest, AnEndedPauseWithRecordingOffOnlyRefreshesTheTray) {
  desktop_->show("code", "main.cpp");
  int64_t until = clock_.nowMs + 3000;
  withShared([&](SharedState& s) NO_THREAD_SAFETY_ANALYSIS {
    s.settings.pausedUntilMs = until;
    s.settings.recording = false;
  });
  ticks(4);
  EXPECT_EQ(tray_, (std::vector<TrayCall>{{false, until}}));
  EXPECT_FALSE(current());
  EXPECT_TRUE(logLines("sample:").empty());
}

TEST_F(CollectorTest, TheOwnWindowNeitherExtendsNorClosesTheSegment) {
  desktop_->show("code", "main.cpp");
  ticks(20);
  int64_t lastSeen = clock_.nowMs;
  desktop_->show("whatever", "Lumora", kOwnPid);  // by process id
  ticks(10);
  desktop_->show("LUMORA", "Lumora");  // by executable name
  ticks(10);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->endMs, lastSeen);
  EXPECT_EQ(current()->app, "code");

  desktop_->show("slack", "general");
  tick();
  std::vector<Segment> segments = stored();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].endMs, lastSeen);  // more than 30 s later: where it was last seen
  EXPECT_EQ(current()->app, "slack");
}

TEST_F(CollectorTest, IdleOfAMinuteClosesTheSegmentAtTheLastInput) {
  struct Case {
    uint32_t idleMs;
    bool recorded;
  };
  for (const Case& c : {Case{59999, true}, Case{60000, false}}) {
    withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { s.current.reset(); });
    desktop_->show("code", "main.cpp");
    desktop_->idle = 0;
    ticks(60);
    int64_t start = current()->startMs;
    desktop_->idle = c.idleMs;
    tick();
    EXPECT_EQ(current().has_value(), c.recorded) << c.idleMs;
    if (!c.recorded) {
      std::vector<Segment> segments = stored();
      ASSERT_FALSE(segments.empty());
      EXPECT_EQ(segments.back().startMs, start);
      EXPECT_EQ(segments.back().endMs, clock_.nowMs - c.idleMs);
    }
  }
}

TEST_F(CollectorTest, PlayingMediaKeepsRecordingAnIdleUser) {
  desktop_->show("vlc.exe", "Lecture 01.mkv - VLC media player");
  sessions_->now = {{.identity = "org.mpris.MediaPlayer2.vlc", .playing = true, .title = "Lecture 01"}};
  desktop_->idle = 600000;
  ticks(20);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->page, "Lecture 01");
  EXPECT_EQ(current()->endMs, clock_.nowMs);
  withShared([&](SharedState& s)
                 NO_THREAD_SAFETY_ANALYSIS { EXPECT_EQ(s.activity.lastActiveMs, clock_.nowMs); });
  EXPECT_EQ(logLines("sample:").front(), "sample: app=vlc.exe pid=2000 idle=600s media=true");

  sessions_->now[0].playing = false;
  tick();
  EXPECT_FALSE(current());
}

TEST_F(CollectorTest, ASegmentMediaKeptAliveEndsWhereTheMediaWasLastSeenPlaying) {
  struct FakeMeters : AudioMeterSource {
    std::vector<AudioStream> now;
    std::vector<AudioStream> streams() override { return now; }
  };
  auto meters = std::make_unique<FakeMeters>();
  FakeMeters* sound = meters.get();
  collector_.media.audio = std::move(meters);
  collector_.media.processName = [this](uint32_t pid) { return desktop_->processImageName(pid); };

  struct Case {
    const char* what;
    bool bySoundOnly;  // no session says it plays; it is heard, and then held for 15 s
    int playsUntilS;
    int lastInputS;
    int endS;
  };
  const Case cases[] = {
      {"the video ends long after the last input", false, 95, 5, 94},
      {"only its sound is heard", true, 95, 5, 94},
      {"the last input came after the video ended", false, 40, 50, 50},
  };
  for (const Case& c : cases) {
    const int64_t t0 = clock_.nowMs;
    WindowId window = desktop_->show("vlc.exe", "Lecture 01.mkv - VLC media player");
    uint32_t pid = desktop_->windows[window].pid;
    for (int s = 2; s <= 120; s += 2) {
      bool playing = s < c.playsUntilS;
      sessions_->now.clear();
      sound->now.clear();
      if (playing && c.bySoundOnly) sound->now = {{.pid = pid, .peak = 0.5}};
      if (playing && !c.bySoundOnly) sessions_->now = {{.identity = "vlc", .playing = true}};
      desktop_->idle = s > c.lastInputS ? static_cast<uint32_t>((s - c.lastInputS) * 1000) : 0;
      tick();
    }
    EXPECT_FALSE(current()) << c.what;
    std::vector<Segment> segments = stored();
    ASSERT_FALSE(segments.empty()) << c.what;
    EXPECT_EQ(segments.back().startMs, t0 + 2000) << c.what;
    EXPECT_EQ(segments.back().endMs, t0 + c.endS * 1000) << c.what;
  }
}

TEST_F(CollectorTest, ARunOfActivityBreaksOnlyOnAGapOfMoreThanAMinute) {
  struct Case {
    int64_t gapMs;
    bool restarts;
  };
  for (const Case& c : {Case{60000, false}, Case{60001, true}}) {
    withShared([](SharedState& s)
                   NO_THREAD_SAFETY_ANALYSIS { s.activity.lastActiveMs = s.activity.activeSinceMs = 0; });
    desktop_->show("code", "main.cpp");
    desktop_->idle = 0;
    tick();
    int64_t first = clock_.nowMs;
    // The next active moment lies gapMs after the first one; the user has been idle since then.
    desktop_->idle = 1000;
    tick(c.gapMs + 1000);
    withShared([&](SharedState& s) NO_THREAD_SAFETY_ANALYSIS {
      EXPECT_EQ(s.activity.lastActiveMs, first + c.gapMs);
      EXPECT_EQ(s.activity.activeSinceMs, c.restarts ? first + c.gapMs : first) << c.gapMs;
    });
  }
}

TEST_F(CollectorTest, AFreshBrowserStateNamesTheSiteAndAStaleOneIsIgnored) {
  const std::string title = "Pull requests — Mozilla Firefox";
  desktop_->show("firefox.exe", title);
  struct Case {
    int64_t ageMs;
    std::optional<std::string> site;
  };
  for (const Case& c : {Case{6000, "github.com"}, Case{6001, std::nullopt}}) {
    withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { s.current.reset(); });
    clock_.advance(2000);
    writeBrowserState("firefox.exe", c.ageMs - 2000, true, "  Pull requests", "github.com", "");
    tick();
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->site, c.site) << c.ageMs;
    EXPECT_EQ(current()->channel, std::nullopt);
  }
}

TEST_F(CollectorTest, ABrowserStateOfAnotherTabOrWindowIsNotUsed) {
  desktop_->show("firefox.exe", "Pull requests — Mozilla Firefox");
  writeBrowserState("firefox.exe", 0, true, "Issues", "github.com");
  tick();
  EXPECT_EQ(current()->site, std::nullopt);

  ticks(20);

  // The browser in front with none of its windows focused closes the segment.
  writeBrowserState("firefox.exe", 0, false, "Pull requests", "github.com");
  tick();
  EXPECT_FALSE(current());
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].endMs, clock_.nowMs);
}

TEST_F(CollectorTest, DroppedSamplesCloseTheSegmentAtTheLastInput) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"excluded", [&] { desktop_->show("Slack", "general"); }},
      {"unknown process", [&] { desktop_->show("", "mystery"); }},
      {"no window", [&] { desktop_->foreground.reset(); }},
      {"adult site", [&] { desktop_->show("code", "notes about xvideos"); }},
  };
  withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { s.settings.excluded = {"slack"}; });
  for (const Case& c : cases) {
    desktop_->show("code", "main.cpp");
    desktop_->idle = 0;
    ticks(20);
    std::size_t before = stored().size();
    desktop_->idle = 1500;
    c.arrange();
    tick();
    EXPECT_FALSE(current()) << c.what;
    ASSERT_EQ(stored().size(), before + 1) << c.what;
    EXPECT_EQ(stored().back().endMs, clock_.nowMs - 1500) << c.what;
    EXPECT_EQ(stored().back().app, "code") << c.what;
  }
}

TEST_F(CollectorTest, APrivateWindowIsNotRecordedAndItsAnswerHoldsForAMinute) {
  clock_.tickMs = 0xFFFFF000u;  // the desktop's tick wraps during the minute
  WindowId window = desktop_->show("chrome.exe", "Bank - Google Chrome");
  desktop_->windows[window].children = {"Google Chrome (Incognito)"};
  tick();
  EXPECT_FALSE(current());
  EXPECT_EQ(desktop_->childNameCalls, 1);
  ticks(29);  // 58 s on the desktop's tick
  EXPECT_EQ(desktop_->childNameCalls, 1);
  tick(1999);  // 59999 ms after the test
  EXPECT_EQ(desktop_->childNameCalls, 1);
  tick(1);  // 60000 ms
  EXPECT_EQ(desktop_->childNameCalls, 2);

  // Another window is tested at once, and a window that is not private is recorded.
  desktop_->show("chrome.exe", "News - Google Chrome");
  tick();
  EXPECT_EQ(desktop_->childNameCalls, 3);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->site, std::nullopt);
  EXPECT_EQ(current()->page, "News");
}

TEST_F(CollectorTest, AWindowWhoseChildrenCannotBeReadIsKeptUnderTheBrowserAloneAndAskedAgain) {
  // The browser's tree is not readable (it started before accessibility was switched on): the
  // window may be a private one, so its time is kept under the browser's name alone, and the
  // window asks for the browser to be restarted.
  WindowId window = desktop_->show("chrome.exe", "Bank - Google Chrome");
  desktop_->windows[window].treeReadable = false;
  desktop_->windows[window].address = "https://bank.example.com/accounts";
  desktop_->windows[window].children = {"Google Chrome (Incognito)"};
  tick();
  EXPECT_EQ(desktop_->childNameCalls, 1);
  EXPECT_EQ(desktop_->addressSearches, 0);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->app, "chrome.exe");
  EXPECT_EQ(current()->title, "");
  EXPECT_EQ(current()->site, std::nullopt);
  EXPECT_EQ(current()->page, std::nullopt);
  withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { EXPECT_EQ(s.browserToRestart, "chrome.exe"); });

  // A title that marks the window private says enough without the tree.
  desktop_->windows[window].title = "Bank - Google Chrome [InPrivate]";
  tick();
  EXPECT_FALSE(current());

  // The answer was not kept: the tree is asked again on the next tick, and once it can be read
  // the private window is dropped and the window stops asking for a restart.
  desktop_->windows[window].title = "Bank - Google Chrome";
  desktop_->windows[window].treeReadable = true;
  tick();
  EXPECT_EQ(desktop_->childNameCalls, 3);
  EXPECT_FALSE(current());
  withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { EXPECT_EQ(s.browserToRestart, "chrome.exe"); });
  desktop_->show("chrome.exe", "News - Google Chrome");
  tick();
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->page, "News");
  withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { EXPECT_EQ(s.browserToRestart, std::nullopt); });
}

TEST_F(CollectorTest, TheStateIsFreeWhileABrowserIsAsked) {
  // A browser may take its time to answer; meanwhile the window's poll takes the lock.
  desktop_->show("chrome.exe", "News - Google Chrome");
  std::future<void> poll;
  bool polled = false;
  desktop_->whileLookingInside = [&] {
    poll = std::async(std::launch::async, [&] { MutexLock lock(shared_.mutex); });
    polled = poll.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  tick();
  ASSERT_TRUE(polled);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->page, "News");

  // Recording switched off while the browser answered: what it showed is not recorded.
  desktop_->show("chrome.exe", "Mail - Google Chrome");
  desktop_->whileLookingInside = [&] {
    withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { s.settings.recording = false; });
  };
  tick();
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->page, "News");
}

TEST_F(CollectorTest, TheAddressBarGivesSiteAndChannelAndIsSearchedSparingly) {
  WindowId window = desktop_->show("chrome.exe", "Rust in 100 seconds - YouTube - Google Chrome");
  desktop_->windows[window].address = "https://www.youtube.com/watch?v=Ab3_dE5-gH7";
  ticks(5);
  EXPECT_EQ(desktop_->addressSearches, 1);  // the bar found is read again, not searched for
  EXPECT_EQ(desktop_->addressReads, 5);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->site, "YouTube");  // the title's name wins over the host
  EXPECT_EQ(current()->channel, "Fireship");
  EXPECT_EQ(lookedUp_.front(), "Ab3_dE5-gH7");

  // A bar that can no longer be read is let go and searched for again.
  desktop_->windows[window].addressReadable = false;
  tick();
  EXPECT_EQ(desktop_->releasedBars, 1);
  EXPECT_EQ(desktop_->addressSearches, 2);

  // A window without a bar is searched once a minute at most.
  desktop_->show("chrome.exe", "Docs - Google Chrome");
  ticks(30);  // 58 s
  EXPECT_EQ(desktop_->addressSearches, 3);
  tick();
  EXPECT_EQ(desktop_->addressSearches, 4);
  EXPECT_EQ(current()->site, std::nullopt);

  // The host stands in for a site the title does not name.
  desktop_->show("chrome.exe", "serde - Google Chrome");
  desktop_->windows[*desktop_->foreground].address = "docs.rs/serde";
  tick();
  EXPECT_EQ(current()->site, "docs.rs");
  EXPECT_EQ(current()->page, "serde");
}

TEST_F(CollectorTest, WithoutWindowInspectionABrowserIsRecordedUnderItsNameAlone) {
  desktop_->automation = false;
  WindowId window = desktop_->show("chrome.exe", "Inbox (3) - Gmail - Google Chrome");
  desktop_->windows[window].address = "mail.google.com";
  ticks(3);
  EXPECT_EQ(desktop_->addressSearches, 0);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->app, "chrome.exe");
  EXPECT_EQ(current()->site, std::nullopt);
  EXPECT_EQ(current()->page, std::nullopt);
  EXPECT_EQ(current()->title, "");
}

TEST_F(CollectorTest, TheLiveGoalKeepsItsStartWhileTheGoalStaysTheSame) {
  desktop_->show("code", "main.cpp");
  tick();
  int64_t since = clock_.nowMs;
  withShared([&](SharedState& s) NO_THREAD_SAFETY_ANALYSIS {
    EXPECT_EQ(s.activity.liveGoalSinceMs, since);
    EXPECT_FALSE(s.activity.liveGoalId);
    EXPECT_FALSE(s.activity.watching);
  });
  desktop_->show("chrome.exe", "Cats - YouTube - Google Chrome");
  ticks(3);
  withShared([&](SharedState& s) NO_THREAD_SAFETY_ANALYSIS {
    EXPECT_EQ(s.activity.liveGoalSinceMs, since);  // a new segment, the same (absent) goal
    EXPECT_TRUE(s.activity.watching);
  });

  withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS {
    s.goals = {Goal{.id = "g1", .name = "Study"}};
    s.rules = {Rule{.id = "r1", .kind = RuleKind::kSite, .pattern = "youtube", .goalId = "g1"}};
  });
  tick();
  withShared([&](SharedState& s) NO_THREAD_SAFETY_ANALYSIS {
    EXPECT_EQ(s.activity.liveGoalId, "g1");
    EXPECT_EQ(s.activity.liveGoalSinceMs, clock_.nowMs);
  });
}

TEST_F(CollectorTest, TwoMinutesOnAPageUnderTheSmartTimerTeachItsGoal) {
  struct Case {
    int64_t timerDelayMs;  // after the segment's start
    int memoAtTick;        // the tick (counted from the segment's first) that stores the memo
  };
  for (const Case& c : {Case{0, 60}, Case{1, 61}}) {
    withShared([&](SharedState& s) NO_THREAD_SAFETY_ANALYSIS {
      s.current.reset();
      s.ledger = UploadLedger{};
      s.goals = {Goal{.id = "g1", .name = "Study"}};
      s.timer = RunningTimer{.goalId = "g1", .startMs = clock_.nowMs + 2000 + c.timerDelayMs};
    });
    desktop_->show("chrome.exe", "Inbox - Gmail - Google Chrome");
    ticks(c.memoAtTick);  // the first of them opens the segment
    withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { EXPECT_TRUE(s.ledger.memos().empty()); });
    tick();
    withShared([&](SharedState& s) NO_THREAD_SAFETY_ANALYSIS {
      ASSERT_EQ(s.ledger.memos().size(), 1u) << c.timerDelayMs;
      std::string key = memoKey(*pageKey(*s.current));
      EXPECT_EQ(s.ledger.memos().at(key), (Memo{.answer = "g1", .atMs = clock_.nowMs, .taught = true}));
      EXPECT_EQ(loadSyncState(systemFiles(), s.syncPath).guesses, s.ledger.memos());
    });
  }
  EXPECT_EQ(logLines("teach:"),
            (std::vector<std::string>{"teach: chrome.exe -> timer goal", "teach: chrome.exe -> timer goal"}));
}

TEST_F(CollectorTest, ASegmentThatCannotBeStoredWaitsInMemoryShownAsUnsavedUntilItIs) {
  desktop_->show("writer", "Draft");
  ticks(20);
  const int64_t start = current()->startMs;
  {
    testing::ReadOnlyFolder readOnly(dir_.path() / "days");
    if (!readOnly.active()) GTEST_SKIP() << "cannot make a folder read-only here";
    desktop_->show("sketch", "Board");
    tick();
    EXPECT_TRUE(stored().empty());
    ticks(3);
    withShared([&](SharedState& shared) NO_THREAD_SAFETY_ANALYSIS {
      ASSERT_EQ(shared.unsaved.size(), 1u);
      EXPECT_EQ(shared.unsaved[0].startMs, start);
      EXPECT_TRUE(storageProblem(shared));
    });
    ASSERT_FALSE(tray_.empty());
    EXPECT_TRUE(tray_.back().unsaved) << "the tray says so at once";
  }
  tick();  // the next tick after the folder takes writes again
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].startMs, start);
  withShared([](SharedState& shared) NO_THREAD_SAFETY_ANALYSIS {
    EXPECT_TRUE(shared.unsaved.empty());
    EXPECT_FALSE(storageProblem(shared));
  });
  EXPECT_FALSE(tray_.back().unsaved);
}

TEST_F(CollectorTest, AClockThatJumpsEndsTheSegmentWhereItWasLastSeen) {
  constexpr int64_t kDay = 86400000;
  struct Case {
    const char* what;
    std::vector<int64_t> jumps;  // each followed by a tick
    uint32_t idleMs;
  };
  const std::vector<Case> cases = {
      {"set back two days", {-2 * kDay}, 0},
      {"set three days ahead and back", {3 * kDay, -3 * kDay}, 0},
      {"set a day ahead while the user is idle", {kDay}, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path() / "days");
    std::filesystem::create_directories(dir_.path() / "days");
    withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { s.current.reset(); });
    collector_.lastTickMs.reset();
    desktop_->idle = 0;
    desktop_->show("code", "main.cpp");
    ticks(21);
    const Segment before = *current();
    ASSERT_EQ(before.endMs - before.startMs, 40000);
    desktop_->idle = c.idleMs;
    for (int64_t jump : c.jumps) tick(jump);
    desktop_->idle = 0;
    const int64_t resumed = clock_.nowMs;
    ticks(20);
    std::vector<Segment> segments =
        loadRange(systemFiles(), dir_.path(), before.startMs - 4 * kDay, before.startMs + 4 * kDay);
    ASSERT_EQ(segments.size(), 1u) << "nothing is stored at a time the clock only passed through";
    EXPECT_EQ(segments[0].startMs, before.startMs);
    EXPECT_EQ(segments[0].endMs, before.endMs);
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->startMs, c.idleMs == 0 ? resumed : resumed + 2000)
        << "recording goes on from the new time";
    EXPECT_EQ(current()->endMs, clock_.nowMs);
  }
}

TEST_F(CollectorTest, APauseTheClockPutFarAheadIsOver) {
  desktop_->show("code", "main.cpp");
  withShared([&](SharedState& s)
                 NO_THREAD_SAFETY_ANALYSIS { s.settings.pausedUntilMs = clock_.nowMs + 3600000; });
  tick();
  EXPECT_FALSE(current());
  tick(-2 * 86400000LL - 60000);  // the clock goes back two days
  tick();
  ASSERT_TRUE(current()) << "recording goes on";
  withShared([](SharedState& s) NO_THREAD_SAFETY_ANALYSIS { EXPECT_FALSE(s.settings.pausedUntilMs); });
  EXPECT_FALSE(loadSettings(systemFiles(), dir_.path())->pausedUntilMs);
}

}  // namespace
}  // namespace lumora
