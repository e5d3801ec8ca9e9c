#include "app/commands.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>

#include "app/history.h"
#include "collect/segment_builder.h"
#include "platform/crypto.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/day_window.h"
#include "store/segment_checkpoint.h"
#include "util/local_time.h"
#include "util/text.h"

namespace lumora {

int64_t AppHooks::nowMs() const { return now ? now() : systemNowMs(); }

namespace {

constexpr int64_t kPauseMs = 3600000;

Json accountView(const SharedState& shared) REQUIRES(shared.mutex) {
  Json view = Json::object();
  if (shared.account) {
    view["state"] = "connected";
    view["email"] = shared.account->email;
  } else if (shared.link) {
    view["state"] = "pending";
    view["digits"] = shared.link->digits;
    view["expiresAtMs"] = shared.link->createdAtMs + kLinkLifetimeMs;
  } else if (shared.linkError) {
    view["state"] = "failed";
    view["reason"] = *shared.linkError;
  } else {
    view["state"] = "none";
  }
  // Only while it applies, so that every other view stays as it was.
  if (shared.keyringProblem) view["keyring"] = "unavailable";
  return view;
}

DayWindow today(const SharedState& shared, int64_t nowMs) REQUIRES(shared.mutex) {
  return todayWindow(shared.settings.dayStartHour, nowMs);
}

void refreshTray(SharedState& shared, const AppHooks& hooks) REQUIRES(shared.mutex) {
  if (hooks.refreshTray) hooks.refreshTray(shared);
}

// The arguments of one command, read before anything changes so that a bad call changes nothing.
class Args {
 public:
  explicit Args(const Json& json) : json_(json) {}

  std::optional<bool> flag(std::string_view name) {
    const Json* value = member(json_, name);
    if (!value || !value->is_boolean()) {
      fail(name, "boolean");
      return std::nullopt;
    }
    return value->get<bool>();
  }
  std::optional<std::string> text(std::string_view name) {
    const Json* value = member(json_, name);
    if (!value || !value->is_string()) {
      fail(name, "string");
      return std::nullopt;
    }
    return value->get<std::string>();
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  void fail(std::string_view name, std::string_view type) {
    if (!error_) error_ = "invalid args: \"" + std::string(name) + "\" must be a " + std::string(type);
  }

  const Json& json_;
  std::optional<std::string> error_;
};

void setRecording(SharedState& shared, const AppHooks& hooks, bool on) REQUIRES(shared.mutex) {
  shared.settings.recording = on;
  shared.settings.pausedUntilMs.reset();
  if (!on) closeCurrent(shared);
  saveSettingsOf(shared);
  refreshTray(shared, hooks);
}

void setRecognize(SharedState& shared, const AppHooks& hooks, bool on) REQUIRES(shared.mutex) {
  shared.settings.recognize = on;
  if (!isActive(shared.settings, hooks.nowMs())) closeCurrent(shared);
  saveSettingsOf(shared);
  refreshTray(shared, hooks);
}

void pauseHour(SharedState& shared, const AppHooks& hooks) REQUIRES(shared.mutex) {
  shared.settings.pausedUntilMs = hooks.nowMs() + kPauseMs;
  closeCurrent(shared);
  saveSettingsOf(shared);
  refreshTray(shared, hooks);
}

void resume(SharedState& shared, const AppHooks& hooks) REQUIRES(shared.mutex) {
  shared.settings.pausedUntilMs.reset();
  if (!isActive(shared.settings, hooks.nowMs())) closeCurrent(shared);
  saveSettingsOf(shared);
  refreshTray(shared, hooks);
}

void deleteSegment(SharedState& shared, const AppHooks& hooks, const std::string& id) REQUIRES(shared.mutex) {
  deleteSegmentIn(shared, today(shared, hooks.nowMs()), id);
}

void setExcluded(SharedState& shared, const AppHooks& hooks, const std::string& app, bool excluded)
    REQUIRES(shared.mutex) {
  std::erase_if(shared.settings.excluded,
                [&](const std::string& entry) { return equalsIgnoringAsciiCase(entry, app); });
  if (excluded) {
    shared.settings.excluded.push_back(app);
    DayWindow window = today(shared, hooks.nowMs());
    for (const Segment& segment : loadRange(shared.dataDir, window.startMs, window.endMs)) {
      if (equalsIgnoringAsciiCase(segment.app, app)) {
        noteWrite(shared, kDaysWrites, removeSegment(shared.dataDir, segment));
        queueDeletion(shared, segment.id);
      }
    }
    std::erase_if(shared.unsaved, [&](const Segment& waiting) REQUIRES(shared.mutex) {
      if (!equalsIgnoringAsciiCase(waiting.app, app)) return false;
      if (mayHaveBeenSent(shared, waiting)) queueDeletion(shared, waiting.id);
      return true;
    });
    if (shared.current && equalsIgnoringAsciiCase(shared.current->app, app)) {
      // Discarded whatever its length; a row that a sync cycle uploaded while it was in progress
      // goes the way of the stored ones.
      const std::string id = shared.current->id;
      const bool sent = mayHaveBeenSent(shared, *shared.current);
      // A short one has its deletion queued as it finishes.
      if (finishCurrent(shared)) {
        removeCheckpoint(shared.dataDir);
        if (sent) queueDeletion(shared, id);
      }
    }
  }
  saveSettingsOf(shared);
}

void setRule(SharedState& shared, const AppHooks& hooks, const std::string& kindName,
             const std::string& pattern, const std::string& goal) REQUIRES(shared.mutex) {
  std::optional<RuleKind> kind = ruleKindFromName(kindName);
  if (!kind) return;
  std::string id;
  auto found = std::find_if(shared.rules.begin(), shared.rules.end(), [&](const Rule& rule) {
    return rule.kind == *kind && equalsIgnoringAsciiCase(rule.pattern, pattern);
  });
  if (found != shared.rules.end()) {
    id = found->id;
    shared.rules.erase(found);
  } else {
    id = newUuidV4();
  }
  std::optional<std::string> goalId;
  if (!goal.empty() && goal != "other") goalId = goal;
  if (!goal.empty()) shared.rules.push_back(Rule{id, *kind, pattern, goalId});
  shared.sync.ruleChanges.push_back(
      RuleChange{id, std::string(ruleKindName(*kind)), pattern, goalId, goal.empty()});
  DayWindow window = today(shared, hooks.nowMs());
  for (const Segment& segment : loadRange(shared.dataDir, window.startMs, window.endMs)) {
    shared.sync.sent.erase(segment.id);
  }
  shared.syncedAtMs = 0;
  saveSync(shared);
}

void connect(SharedState& shared, const AppHooks& hooks) REQUIRES(shared.mutex) {
  if (hooks.startConnect) hooks.startConnect(shared);
}

Json disconnect(SharedState& shared, const AppHooks& hooks) EXCLUDES(shared.mutex) {
  std::optional<Account> account;
  std::string deviceId;
  {
    MutexLock lock(shared.mutex);
    std::error_code error;
    std::filesystem::remove(shared.accountPath, error);
    std::filesystem::remove(shared.syncPath, error);
    shared.sync = SyncState{};
    shared.rules.clear();
    shared.goals.clear();
    account = std::move(shared.account);
    shared.account.reset();
    shared.keyringProblem.reset();  // the file it was about is gone
    deviceId = shared.settings.deviceId;
  }
  if (account && hooks.revokeDevice) hooks.revokeDevice(*account, deviceId);
  MutexLock lock(shared.mutex);
  return buildView(shared, hooks, hooks.nowMs());
}

// The state view; with `knownTag`, the poll's (buildPollView).
Json buildViewSince(SharedState& shared, const AppHooks& hooks, int64_t nowMs, const std::string* knownTag)
    REQUIRES(shared.mutex);

}  // namespace

// The page labels its rows with these names; every command goes on taking the executable, which
// is also what is stored and synced.
Json appNamesView(const std::vector<const Segment*>& segments, const std::vector<std::string>& excluded,
                  const AppHooks& hooks) {
  Json names = Json::object();
  if (!hooks.appDisplayName) return names;
  std::unordered_set<std::string_view> asked;
  auto add = [&](const std::string& app) {
    if (!asked.insert(app).second) return;
    std::optional<std::string> name = hooks.appDisplayName(app);
    if (name && !name->empty() && *name != app) names[app] = std::move(*name);
  };
  for (const Segment* segment : segments) add(segment->app);
  for (const std::string& app : excluded) add(app);
  return names;
}

void closeCurrent(SharedState& shared) { storeFinished(shared, finishCurrent(shared)); }

void deleteSegmentIn(SharedState& shared, const DayWindow& window, const std::string& id) {
  if (shared.current && shared.current->id == id) {
    // Discarded: nothing of a deleted segment is kept, its checkpoint neither.
    if (finishCurrent(shared)) removeCheckpoint(shared.dataDir);
  } else {
    std::erase_if(shared.unsaved, [&](const Segment& waiting) { return waiting.id == id; });
    for (const Segment& segment : loadRange(shared.dataDir, window.startMs, window.endMs)) {
      if (segment.id == id) {
        noteWrite(shared, kDaysWrites, removeSegment(shared.dataDir, segment));
        break;
      }
    }
  }
  queueDeletion(shared, id);
}

Json buildView(SharedState& shared, const AppHooks& hooks, int64_t nowMs) {
  return buildViewSince(shared, hooks, nowMs, nullptr);
}

Json buildPollView(SharedState& shared, const AppHooks& hooks, int64_t nowMs, const std::string& knownTag) {
  return buildViewSince(shared, hooks, nowMs, &knownTag);
}

namespace {

Json buildViewSince(SharedState& shared, const AppHooks& hooks, int64_t nowMs, const std::string* knownTag)
    REQUIRES(shared.mutex) {
  DayWindow window = today(shared, nowMs);
  std::string tag = knownTag ? rangeStamp(shared.dataDir, window.startMs, window.endMs) : "";
  // The segments waiting for their write are sent with the stored ones, so they are named too.
  if (knownTag) {
    for (const Segment& waiting : shared.unsaved)
      tag += ";" + waiting.id + ":" + std::to_string(waiting.endMs);
  }
  const bool same = knownTag && *knownTag == tag;
  // Today's segments are sorted as pointers and clipped while they are written out: a long day
  // holds thousands of them and the page asks every two seconds.
  RangeView stored = viewRange(shared.dataDir, window.startMs, window.endMs);
  std::vector<const Segment*>& segments = stored.segments;
  // Segments that wait for their write are today's as much as the stored ones.
  appendUnsavedIn(shared, window, segments);
  const Segment* live = liveSegmentIn(shared, window);
  std::vector<const Segment*> liveOnly;
  if (live) {
    segments.push_back(live);
    liveOnly.push_back(live);
  }
  Json todayJson = windowSegmentsJson(same ? liveOnly : segments, window);

  Json view = Json::object();
  view["recording"] = shared.settings.recording;
  view["recognize"] = shared.settings.recognize;
  bool paused = shared.settings.pausedUntilMs && nowMs < *shared.settings.pausedUntilMs;
  view["pausedUntilMs"] = paused ? Json(*shared.settings.pausedUntilMs) : Json(nullptr);
  view["deviceId"] = shared.settings.deviceId;
  view["excluded"] = shared.settings.excluded;
  view["today"] = std::move(todayJson);
  view["currentId"] = shared.current ? Json(shared.current->id) : Json(nullptr);
  view["nowMs"] = nowMs;
  view["account"] = accountView(shared);
  view["autostart"] = hooks.isAutostart ? hooks.isAutostart() : false;
  Json goals = Json::array();
  for (const Goal& goal : shared.goals) {
    goals.push_back(Json{{"id", goal.id}, {"name", goal.name}, {"color", goal.color}});
  }
  view["goals"] = std::move(goals);
  Json rules = Json::array();
  for (const Rule& rule : shared.rules) {
    rules.push_back(Json{{"kind", ruleKindName(rule.kind)},
                         {"pattern", rule.pattern},
                         {"goalId", rule.goalId ? Json(*rule.goalId) : Json(nullptr)}});
  }
  view["rules"] = std::move(rules);
  bool synced = shared.syncedAtMs > 0 && !shared.syncError;
  view["syncedAtMs"] = synced ? Json(shared.syncedAtMs) : Json(nullptr);
  view["syncError"] = shared.syncError ? Json(*shared.syncError) : Json(nullptr);
  view["appNames"] = appNamesView(segments, shared.settings.excluded, hooks);
  std::optional<std::string> problem = storageProblem(shared);
  view["storageProblem"] = problem ? Json(*problem) : Json(nullptr);
  Json settingsProblem(nullptr);
  if (shared.settingsProblem) {
    settingsProblem = Json{{"kind", shared.settingsProblem->unreadable ? "unreadable" : "damaged"},
                           {"reason", shared.settingsProblem->reason}};
  }
  view["settingsProblem"] = std::move(settingsProblem);
  // The browser whose windows' private mode the collector cannot read until it restarts.
  view["browserRestart"] = shared.browserToRestart ? Json(*shared.browserToRestart) : Json(nullptr);
  if (knownTag) {
    view["storedTag"] = std::move(tag);
    view["storedSame"] = same;
  }
  return view;
}

}  // namespace

Result<Json> dispatchCommand(SharedState& shared, const AppHooks& hooks, std::string_view name,
                             const Json& args) {
  if (!args.is_object() && !args.is_null()) return failure("invalid args: expected an object");
  const Json& object = args.is_object() ? args : Json::object();
  Args read(object);

  if (name == "open_site") {
    if (hooks.openSite) hooks.openSite();
    return Json(nullptr);
  }
  if (name == "disconnect") return disconnect(shared, hooks);
  if (std::optional<Result<Json>> reply = dispatchHistoryCommand(shared, hooks, name, object)) return *reply;
  if (name == "set_autostart") {
    std::optional<bool> on = read.flag("on");
    if (!on) return failure(*read.error());
    if (hooks.setAutostart) hooks.setAutostart(*on);
    MutexLock lock(shared.mutex);
    return buildView(shared, hooks, hooks.nowMs());
  }

  // The rest change the state under the lock and answer with the view built after the change.
  std::function<void()> step;
  if (name == "poll_state") {
    // A tag that is missing or not a text matches nothing: the whole view is sent.
    const std::string known = stringMember(object, "tag").value_or("");
    MutexLock lock(shared.mutex);
    return buildPollView(shared, hooks, hooks.nowMs(), known);
  }
  if (name == "get_state") {
    step = [] {};
  } else if (name == "set_recording" || name == "set_recognize") {
    std::optional<bool> on = read.flag("on");
    if (!on) return failure(*read.error());
    bool recording = name == "set_recording";
    step = [&, on = *on, recording]() REQUIRES(shared.mutex) {
      recording ? setRecording(shared, hooks, on) : setRecognize(shared, hooks, on);
    };
  } else if (name == "pause_hour") {
    step = [&]() REQUIRES(shared.mutex) { pauseHour(shared, hooks); };
  } else if (name == "resume") {
    step = [&]() REQUIRES(shared.mutex) { resume(shared, hooks); };
  } else if (name == "delete_segment") {
    std::optional<std::string> id = read.text("id");
    if (!id) return failure(*read.error());
    step = [&, id = *id]() REQUIRES(shared.mutex) { deleteSegment(shared, hooks, id); };
  } else if (name == "set_excluded") {
    std::optional<std::string> app = read.text("app");
    std::optional<bool> excluded = read.flag("excluded");
    if (read.error()) return failure(*read.error());
    step = [&, app = *app, excluded = *excluded]()
               REQUIRES(shared.mutex) { setExcluded(shared, hooks, app, excluded); };
  } else if (name == "set_rule") {
    std::optional<std::string> kind = read.text("kind");
    std::optional<std::string> pattern = read.text("pattern");
    std::optional<std::string> goal = read.text("goal");
    if (read.error()) return failure(*read.error());
    step = [&, kind = *kind, pattern = *pattern, goal = *goal]()
               REQUIRES(shared.mutex) { setRule(shared, hooks, kind, pattern, goal); };
  } else if (name == "connect") {
    step = [&]() REQUIRES(shared.mutex) { connect(shared, hooks); };
  } else if (name == "reopen_connect") {
    step = [&]() REQUIRES(shared.mutex) {
      if (shared.link && hooks.reopenConnect) hooks.reopenConnect(shared);
    };
  } else if (name == "cancel_connect") {
    step = [&]() REQUIRES(shared.mutex) { shared.link.reset(); };
  } else {
    return failure("unknown command: " + std::string(name));
  }
  MutexLock lock(shared.mutex);
  step();
  return buildView(shared, hooks, hooks.nowMs());
}

}  // namespace lumora
