#include "app/commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>

#include "app/history.h"
#include "collect/segment_builder.h"
#include "platform/crypto.h"
#include "platform/log.h"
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
    for (const Segment& segment : loadRange(*shared.files, shared.dataDir, window.startMs, window.endMs)) {
      if (equalsIgnoringAsciiCase(segment.app, app)) {
        noteWrite(shared, kDaysWrites, removeSegment(*shared.files, shared.dataDir, segment));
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
        dropCheckpoint(shared);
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
  // Today's segments go up again with the attribution the new rule gives them.
  DayWindow window = today(shared, hooks.nowMs());
  std::vector<std::string> sendAgain;
  for (const Segment& segment : loadRange(*shared.files, shared.dataDir, window.startMs, window.endMs))
    sendAgain.push_back(segment.id);
  shared.ledger.ruleChanged(RuleChange{id, std::string(ruleKindName(*kind)), pattern, goalId, goal.empty()},
                            sendAgain);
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
    // What stays would connect the account again at the next start: the log says so.
    for (const std::filesystem::path& file : {shared.accountPath, shared.syncPath}) {
      if (Result<void> removed = shared.files->remove(file); !removed)
        writeLog("account: " + removed.error());
    }
    shared.ledger.reset();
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

namespace {

// The applications of `segments`, each once, in the order they first come.
std::vector<std::string> distinctApps(const std::vector<const Segment*>& segments) {
  std::vector<std::string> apps;
  std::unordered_set<std::string_view> seen;
  for (const Segment* segment : segments) {
    if (seen.insert(segment->app).second) apps.push_back(segment->app);
  }
  return apps;
}

// The page labels its rows with these names; every command goes on taking the executable, which
// is also what is stored and synced.
Json namesOf(const std::vector<std::string>& apps, const std::vector<std::string>& excluded,
             const AppHooks& hooks) {
  Json names = Json::object();
  if (!hooks.appDisplayName) return names;
  std::unordered_set<std::string_view> asked;
  auto add = [&](const std::string& app) {
    if (!asked.insert(app).second) return;
    std::optional<std::string> name = hooks.appDisplayName(app);
    if (name && !name->empty() && *name != app) names[app] = std::move(*name);
  };
  for (const std::string& app : apps) add(app);
  for (const std::string& app : excluded) add(app);
  return names;
}

}  // namespace

Json appNamesView(const std::vector<const Segment*>& segments, const std::vector<std::string>& excluded,
                  const AppHooks& hooks) {
  return namesOf(distinctApps(segments), excluded, hooks);
}

void closeCurrent(SharedState& shared) { storeFinished(shared, finishCurrent(shared)); }

void deleteSegmentIn(SharedState& shared, const DayWindow& window, const std::string& id) {
  if (shared.current && shared.current->id == id) {
    // Discarded: nothing of a deleted segment is kept, its checkpoint neither.
    if (finishCurrent(shared)) dropCheckpoint(shared);
  } else {
    std::erase_if(shared.unsaved, [&](const Segment& waiting) { return waiting.id == id; });
    for (const Segment& segment : loadRange(*shared.files, shared.dataDir, window.startMs, window.endMs)) {
      if (segment.id == id) {
        noteWrite(shared, kDaysWrites, removeSegment(*shared.files, shared.dataDir, segment));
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

// What today's segments give a view: the list the page draws ("today") and the applications it
// names ("appNames"), with the poll's tag.
struct ViewDay {
  Json today;
  std::vector<std::string> apps;
  std::string tag;
  bool same = false;
};

// Today's segments for a view; with `knownTag`, for the poll. A poll whose tag matches sends the
// segment in progress alone, and when the day's stamp is also the one the last poll walked, the
// stored segments are not read or walked again: the applications they name are kept.
ViewDay viewDay(SharedState& shared, int64_t nowMs, const std::string* knownTag) REQUIRES(shared.mutex) {
  ViewDay day;
  const DayWindow window = today(shared, nowMs);
  if (knownTag) {
    day.tag = rangeStamp(*shared.files, shared.dataDir, window.startMs, window.endMs);
    // The segments waiting for their write are sent with the stored ones, so they are named too.
    for (const Segment& waiting : shared.unsaved)
      day.tag += ";" + waiting.id + ":" + std::to_string(waiting.endMs);
    day.same = *knownTag == day.tag;
  }
  const Segment* live = liveSegmentIn(shared.current, window);
  std::vector<const Segment*> liveOnly;
  if (live) liveOnly.push_back(live);
  if (day.same && shared.polledDay.tag == day.tag) {
    day.today = windowSegmentsJson(liveOnly, window);
    day.apps = shared.polledDay.apps;
    if (live && std::find(day.apps.begin(), day.apps.end(), live->app) == day.apps.end())
      day.apps.push_back(live->app);
    return day;
  }
  // Today's segments are sorted as pointers and clipped while they are written out: a long day
  // holds thousands of them.
  RangeView stored = viewRange(*shared.files, shared.dataDir, window.startMs, window.endMs);
  std::vector<const Segment*>& segments = stored.segments;
  // Segments that wait for their write are today's as much as the stored ones.
  appendUnsavedIn(shared.unsaved, window, segments);
  if (knownTag) shared.polledDay = PolledDay{day.tag, distinctApps(segments)};
  if (live) segments.push_back(live);
  day.today = windowSegmentsJson(day.same ? liveOnly : segments, window);
  day.apps = distinctApps(segments);
  return day;
}

// What a member of the view is written from: the state (the lock held), the moment and today.
struct ViewSource {
  const SharedState& shared;
  const AppHooks& hooks;
  int64_t nowMs;
  ViewDay& day;
};

// One member of the view, in its place, and how it is written.
struct ViewMember {
  std::string_view name;
  Json (*write)(const ViewSource&);
};

Json nullOr(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The members of every view, in their order.
constexpr auto kViewMembers = std::to_array<ViewMember>({
    {"recording", [](const ViewSource& v) REQUIRES(v.shared.mutex) { return Json(v.shared.settings.recording); }},
    {"recognize", [](const ViewSource& v) REQUIRES(v.shared.mutex) { return Json(v.shared.settings.recognize); }},
    {"pausedUntilMs",
     [](const ViewSource& v) REQUIRES(v.shared.mutex) {
       const std::optional<int64_t>& until = v.shared.settings.pausedUntilMs;
       return until && v.nowMs < *until ? Json(*until) : Json(nullptr);
     }},
    {"deviceId", [](const ViewSource& v) REQUIRES(v.shared.mutex) { return Json(v.shared.settings.deviceId); }},
    {"excluded", [](const ViewSource& v) REQUIRES(v.shared.mutex) { return Json(v.shared.settings.excluded); }},
    {"today", [](const ViewSource& v) { return std::move(v.day.today); }},
    {"currentId",
     [](const ViewSource& v) REQUIRES(v.shared.mutex) {
       return v.shared.current ? Json(v.shared.current->id) : Json(nullptr);
     }},
    {"nowMs", [](const ViewSource& v) { return Json(v.nowMs); }},
    {"account", [](const ViewSource& v) REQUIRES(v.shared.mutex) { return accountView(v.shared); }},
    {"autostart", [](const ViewSource& v) { return Json(v.hooks.isAutostart ? v.hooks.isAutostart() : false); }},
    {"goals",
     [](const ViewSource& v) REQUIRES(v.shared.mutex) {
       Json goals = Json::array();
       for (const Goal& goal : v.shared.goals)
         goals.push_back(Json{{"id", goal.id}, {"name", goal.name}, {"color", goal.color}});
       return goals;
     }},
    {"rules",
     [](const ViewSource& v) REQUIRES(v.shared.mutex) {
       Json rules = Json::array();
       for (const Rule& rule : v.shared.rules) {
         rules.push_back(
             Json{{"kind", ruleKindName(rule.kind)}, {"pattern", rule.pattern}, {"goalId", nullOr(rule.goalId)}});
       }
       return rules;
     }},
    {"syncedAtMs",
     [](const ViewSource& v) REQUIRES(v.shared.mutex) {
       const bool synced = v.shared.syncedAtMs > 0 && !v.shared.syncError;
       return synced ? Json(v.shared.syncedAtMs) : Json(nullptr);
     }},
    {"syncError", [](const ViewSource& v) REQUIRES(v.shared.mutex) { return nullOr(v.shared.syncError); }},
    {"appNames",
     [](const ViewSource& v) REQUIRES(v.shared.mutex) {
       return namesOf(v.day.apps, v.shared.settings.excluded, v.hooks);
     }},
    {"storageProblem", [](const ViewSource& v) REQUIRES(v.shared.mutex) { return nullOr(storageProblem(v.shared)); }},
    {"settingsProblem",
     [](const ViewSource& v) {
       if (!v.shared.settingsProblem) return Json(nullptr);
       return Json{{"kind", v.shared.settingsProblem->unreadable ? "unreadable" : "damaged"},
                   {"reason", v.shared.settingsProblem->reason}};
     }},
    // The browser whose windows' private mode the collector cannot read until it restarts.
    {"browserRestart",
     [](const ViewSource& v) REQUIRES(v.shared.mutex) { return nullOr(v.shared.browserToRestart); }},
});

Json buildViewSince(SharedState& shared, const AppHooks& hooks, int64_t nowMs, const std::string* knownTag)
    REQUIRES(shared.mutex) {
  ViewDay day = viewDay(shared, nowMs, knownTag);
  const ViewSource source{shared, hooks, nowMs, day};
  Json view = Json::object();
  for (const ViewMember& member : kViewMembers) view[member.name] = member.write(source);
  if (knownTag) {
    view["storedTag"] = std::move(day.tag);
    view["storedSame"] = day.same;
  }
  return view;
}

}  // namespace

namespace {

// The JSON type an argument must have.
enum class ArgType { kBoolean, kString };

struct ArgSpec {
  std::string_view name;
  ArgType type;
};

// One command of the page. Its arguments are checked against `args` before anything changes, so
// that a bad call changes nothing. Then either `step` changes the state under the lock and the
// view built after it is the reply, or `reply` does the whole work, taking the lock itself where
// it needs it (never while it waits for the network or the user).
struct Command {
  std::string_view name;
  std::span<const ArgSpec> args = {};
  void (*step)(SharedState&, const AppHooks&, const Json& args) = nullptr;
  Result<Json> (*reply)(SharedState&, const AppHooks&, const Json& args) = nullptr;
  CommandThread thread = CommandThread::kMain;
};

constexpr ArgSpec kOnArgs[] = {{"on", ArgType::kBoolean}};
constexpr ArgSpec kIdArgs[] = {{"id", ArgType::kString}};
constexpr ArgSpec kExcludedArgs[] = {{"app", ArgType::kString}, {"excluded", ArgType::kBoolean}};
constexpr ArgSpec kRuleArgs[] = {
    {"kind", ArgType::kString}, {"pattern", ArgType::kString}, {"goal", ArgType::kString}};

bool flagArg(const Json& args, std::string_view name) { return member(args, name)->get<bool>(); }
std::string textArg(const Json& args, std::string_view name) {
  return member(args, name)->get<std::string>();
}

// Every command the page can call. The view of today is the reply of most; connecting and
// disconnecting wait for the network, and an export for the user and the disk, so they run on
// the command worker.
constexpr auto kCommands = std::to_array<Command>({
    {.name = "get_state", .step = [](SharedState&, const AppHooks&, const Json&) {}},
    {.name = "poll_state",
     .reply = [](SharedState& shared, const AppHooks& hooks, const Json& args) -> Result<Json> {
       // A tag that is missing or not a text matches nothing: the whole view is sent.
       const std::string known = stringMember(args, "tag").value_or("");
       MutexLock lock(shared.mutex);
       return buildPollView(shared, hooks, hooks.nowMs(), known);
     }},
    {.name = "open_site",
     .reply = [](SharedState&, const AppHooks& hooks, const Json&) -> Result<Json> {
       if (hooks.openSite) hooks.openSite();
       return Json(nullptr);
     }},
    {.name = "set_recording",
     .args = kOnArgs,
     .step = [](SharedState& shared, const AppHooks& hooks, const Json& args)
                 REQUIRES(shared.mutex) { setRecording(shared, hooks, flagArg(args, "on")); }},
    {.name = "set_recognize",
     .args = kOnArgs,
     .step = [](SharedState& shared, const AppHooks& hooks, const Json& args)
                 REQUIRES(shared.mutex) { setRecognize(shared, hooks, flagArg(args, "on")); }},
    {.name = "pause_hour",
     .step = [](SharedState& shared, const AppHooks& hooks, const Json&)
                 REQUIRES(shared.mutex) { pauseHour(shared, hooks); }},
    {.name = "resume",
     .step = [](SharedState& shared, const AppHooks& hooks, const Json&)
                 REQUIRES(shared.mutex) { resume(shared, hooks); }},
    {.name = "delete_segment",
     .args = kIdArgs,
     .step = [](SharedState& shared, const AppHooks& hooks, const Json& args)
                 REQUIRES(shared.mutex) { deleteSegment(shared, hooks, textArg(args, "id")); }},
    {.name = "set_excluded",
     .args = kExcludedArgs,
     .step =
         [](SharedState& shared, const AppHooks& hooks, const Json& args) REQUIRES(
             shared.mutex) { setExcluded(shared, hooks, textArg(args, "app"), flagArg(args, "excluded")); }},
    {.name = "set_rule",
     .args = kRuleArgs,
     .step =
         [](SharedState& shared, const AppHooks& hooks, const Json& args) REQUIRES(shared.mutex) {
           setRule(shared, hooks, textArg(args, "kind"), textArg(args, "pattern"), textArg(args, "goal"));
         }},
    {.name = "connect",
     .step = [](SharedState& shared, const AppHooks& hooks, const Json&)
                 REQUIRES(shared.mutex) { connect(shared, hooks); },
     .thread = CommandThread::kWorker},
    {.name = "reopen_connect",
     .step =
         [](SharedState& shared, const AppHooks& hooks, const Json&) REQUIRES(shared.mutex) {
           if (shared.link && hooks.reopenConnect) hooks.reopenConnect(shared);
         },
     .thread = CommandThread::kWorker},
    {.name = "cancel_connect",
     .step = [](SharedState& shared, const AppHooks&, const Json&)
                 REQUIRES(shared.mutex) { shared.link.reset(); }},
    {.name = "disconnect",
     .reply = [](SharedState& shared, const AppHooks& hooks,
                 const Json&) { return Result<Json>(disconnect(shared, hooks)); },
     .thread = CommandThread::kWorker},
    {.name = "set_autostart",
     .args = kOnArgs,
     .reply = [](SharedState& shared, const AppHooks& hooks, const Json& args) -> Result<Json> {
       if (hooks.setAutostart) hooks.setAutostart(flagArg(args, "on"));
       MutexLock lock(shared.mutex);
       return buildView(shared, hooks, hooks.nowMs());
     }},
    {.name = "get_day", .reply = getDayCommand},
    {.name = "get_week", .reply = getWeekCommand},
    {.name = "delete_segments", .reply = deleteSegmentsCommand},
    {.name = "export_segments", .reply = exportSegmentsCommand, .thread = CommandThread::kWorker},
});

const Command* findCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The first argument that is missing or of the wrong JSON type, as the error of the call.
std::optional<std::string> argumentError(const Command& command, const Json& args) {
  for (const ArgSpec& spec : command.args) {
    const Json* value = member(args, spec.name);
    const bool boolean = spec.type == ArgType::kBoolean;
    if (!value || (boolean ? !value->is_boolean() : !value->is_string())) {
      return "invalid args: \"" + std::string(spec.name) + "\" must be a " + (boolean ? "boolean" : "string");
    }
  }
  return std::nullopt;
}

}  // namespace

CommandThread commandThread(std::string_view name) {
  const Command* command = findCommand(name);
  return command ? command->thread : CommandThread::kMain;
}

Result<Json> dispatchCommand(SharedState& shared, const AppHooks& hooks, std::string_view name,
                             const Json& args) {
  if (!args.is_object() && !args.is_null()) return failure("invalid args: expected an object");
  const Json& object = args.is_object() ? args : Json::object();
  const Command* command = findCommand(name);
  if (!command) return failure("unknown command: " + std::string(name));
  if (std::optional<std::string> error = argumentError(*command, object)) return failure(*error);
  if (command->reply) return command->reply(shared, hooks, object);
  MutexLock lock(shared.mutex);
  command->step(shared, hooks, object);
  return buildView(shared, hooks, hooks.nowMs());
}

void invokeCommand(SharedState& shared, const AppHooks& hooks, CallWorker& worker, std::string_view name,
                   const Json& args, std::function<void(Result<Json>)> reply) {
  if (commandThread(name) == CommandThread::kMain) {
    reply(dispatchCommand(shared, hooks, name, args));
    return;
  }
  worker.post([&shared, &hooks, name = std::string(name), args, reply = std::move(reply)] {
    reply(dispatchCommand(shared, hooks, name, args));
  });
}

}  // namespace lumora
