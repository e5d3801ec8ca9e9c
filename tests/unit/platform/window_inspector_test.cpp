#include "platform/window_inspector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Long enough that a healthy call never runs out of time on a loaded machine.
constexpr auto kPatient = 10s;
// Short, for the calls that are meant to run out of time.
constexpr auto kImpatient = 50ms;

// What one window of the fake desktop holds. Absent optionals are reads that fail.
struct FakeWindow {
  std::optional<std::vector<std::string>> children = std::vector<std::string>{};
  bool searchFails = false;
  bool hasEditField = false;
  std::optional<std::string> editValue;
};

// The desktop's windows as a test sets them up, shared with the inspector's thread. A closed gate
// makes every call into the tree wait, as a hung program does.
struct FakeDesktopTree {
  std::mutex mutex;
  std::condition_variable gateOpened;
  bool gateOpen = true;
  std::map<WindowId, FakeWindow> windows;
  std::thread::id treeThread;
  std::atomic<int> liveElements{0};
  std::atomic<int> elementsReleasedElsewhere{0};
  std::atomic<int> windowLookups{0};

  void pass() {
    std::unique_lock lock(mutex);
    gateOpened.wait(lock, [&] { return gateOpen; });
  }
  void setGate(bool open) {
    {
      std::lock_guard lock(mutex);
      gateOpen = open;
    }
    gateOpened.notify_all();
  }
  FakeWindow window(WindowId id) {
    std::lock_guard lock(mutex);
    return windows.at(id);
  }
};

class FakeElement final : public AccessibleElement {
 public:
  FakeElement(FakeDesktopTree& desktop, WindowId window, bool editField)
      : desktop_(desktop), window_(window), editField_(editField) {
    ++desktop_.liveElements;
  }
  ~FakeElement() override {
    if (std::this_thread::get_id() != desktop_.treeThread) ++desktop_.elementsReleasedElsewhere;
    --desktop_.liveElements;
  }

  std::optional<std::vector<std::string>> childNames() override {
    desktop_.pass();
    return desktop_.window(window_).children;
  }
  std::optional<std::unique_ptr<AccessibleElement>> firstEditField() override {
    desktop_.pass();
    FakeWindow window = desktop_.window(window_);
    if (window.searchFails) return std::nullopt;
    if (!window.hasEditField) return std::unique_ptr<AccessibleElement>{};
    return std::make_unique<FakeElement>(desktop_, window_, true);
  }
  std::optional<std::string> value() override {
    desktop_.pass();
    if (!editField_) return std::nullopt;
    return desktop_.window(window_).editValue;
  }

 private:
  FakeDesktopTree& desktop_;
  WindowId window_;
  bool editField_;
};

class FakeTree final : public AccessibleTree {
 public:
  explicit FakeTree(FakeDesktopTree& desktop) : desktop_(desktop) {}
  std::unique_ptr<AccessibleElement> windowElement(WindowId window) override {
    ++desktop_.windowLookups;
    desktop_.pass();
    std::lock_guard lock(desktop_.mutex);
    if (!desktop_.windows.contains(window)) return nullptr;
    return std::make_unique<FakeElement>(desktop_, window, false);
  }

 private:
  FakeDesktopTree& desktop_;
};

class WindowInspectorTest : public ::testing::Test {
 protected:
  std::unique_ptr<WindowInspector> open(std::chrono::milliseconds limit) {
    return WindowInspector::open(
        [this]() -> std::unique_ptr<AccessibleTree> {
          desktop_.treeThread = std::this_thread::get_id();
          return std::make_unique<FakeTree>(desktop_);
        },
        limit);
  }
  void setWindow(WindowId id, FakeWindow window) {
    std::lock_guard lock(desktop_.mutex);
    desktop_.windows[id] = std::move(window);
  }

  FakeDesktopTree desktop_;
};

TEST_F(WindowInspectorTest, ReadsChildNamesAndFollowsAnAddressBarUntilItIsReleased) {
  setWindow(1, {.children = std::vector<std::string>{"Google Chrome (Incognito)", "Tab"},
                .hasEditField = true,
                .editValue = "example.com/page"});
  std::unique_ptr<WindowInspector> inspector = open(kPatient);
  ASSERT_TRUE(inspector);
  EXPECT_EQ(inspector->childNames(1), (std::vector<std::string>{"Google Chrome (Incognito)", "Tab"}));

  AddressBarSearch search = inspector->findAddressBar(1);
  ASSERT_EQ(search.outcome, AddressBarSearch::Outcome::kFound);
  EXPECT_EQ(inspector->addressBarText(search.bar), "example.com/page");
  // The kept bar is read again as it is now, without another search.
  setWindow(1, {.hasEditField = false, .editValue = "example.com/next"});
  EXPECT_EQ(inspector->addressBarText(search.bar), "example.com/next");

  inspector->releaseAddressBar(search.bar);
  EXPECT_EQ(inspector->addressBarText(search.bar), std::nullopt);
  EXPECT_EQ(desktop_.liveElements, 0);
}

TEST_F(WindowInspectorTest, EveryFailureOfTheTreeAnswersTheAbsentForm) {
  using Outcome = AddressBarSearch::Outcome;
  setWindow(2, {.children = std::nullopt, .searchFails = true, .editValue = std::nullopt});
  setWindow(3, {.hasEditField = false, .editValue = std::nullopt});
  setWindow(4, {.hasEditField = true, .editValue = std::nullopt});
  std::unique_ptr<WindowInspector> inspector = open(kPatient);
  ASSERT_TRUE(inspector);

  // A window the tree cannot reach: unavailable, so the collector does not mark it as searched.
  EXPECT_TRUE(inspector->childNames(99).empty());
  EXPECT_EQ(inspector->findAddressBar(99).outcome, Outcome::kUnavailable);
  // Children that cannot be read, a failed search, a window without an edit field.
  EXPECT_TRUE(inspector->childNames(2).empty());
  EXPECT_EQ(inspector->findAddressBar(2).outcome, Outcome::kNotFound);
  EXPECT_EQ(inspector->findAddressBar(3).outcome, Outcome::kNotFound);
  // An edit field whose value cannot be read, and a bar that was never handed out.
  AddressBarSearch search = inspector->findAddressBar(4);
  ASSERT_EQ(search.outcome, Outcome::kFound);
  EXPECT_EQ(inspector->addressBarText(search.bar), std::nullopt);
  EXPECT_EQ(inspector->addressBarText(search.bar + 100), std::nullopt);
}

TEST_F(WindowInspectorTest, AHungProgramCostsOneTimeLimitAndWhatItHandsOutLateIsReleased) {
  setWindow(5, {.children = std::vector<std::string>{"Tab"}, .hasEditField = true, .editValue = "a.example"});
  std::unique_ptr<WindowInspector> inspector = open(kImpatient);
  ASSERT_TRUE(inspector);

  desktop_.setGate(false);
  EXPECT_EQ(inspector->findAddressBar(5).outcome, AddressBarSearch::Outcome::kNotFound);
  // While that search is stuck, further calls give up at once instead of queueing behind it.
  EXPECT_TRUE(inspector->childNames(5).empty());
  EXPECT_EQ(inspector->addressBarText(1), std::nullopt);

  desktop_.setGate(true);
  // The stuck search ends with a bar nobody holds, which is released on the inspector's thread.
  // Until the worker has got there, the inspector keeps answering at once without a result.
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 5000 && names.empty(); ++attempt) {
    names = inspector->childNames(5);
    if (names.empty()) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Tab"});
  // Only the stuck search and the call that answered reached the tree: nothing had piled up.
  EXPECT_EQ(desktop_.windowLookups, 2);
  EXPECT_EQ(desktop_.liveElements, 0);
}

TEST_F(WindowInspectorTest, ClosingReleasesEverythingOnItsOwnThread) {
  setWindow(6, {.hasEditField = true, .editValue = "b.example"});
  std::unique_ptr<WindowInspector> inspector = open(kPatient);
  ASSERT_TRUE(inspector);
  ASSERT_EQ(inspector->findAddressBar(6).outcome, AddressBarSearch::Outcome::kFound);
  EXPECT_EQ(desktop_.liveElements, 1);
  inspector.reset();
  EXPECT_EQ(desktop_.liveElements, 0);
  EXPECT_EQ(desktop_.elementsReleasedElsewhere, 0);
}

TEST(WindowInspectorOpenTest, ASystemWithoutATreeGivesNoInspector) {
  EXPECT_EQ(WindowInspector::open([] { return std::unique_ptr<AccessibleTree>{}; }, kPatient), nullptr);
}

}  // namespace
}  // namespace lumora
