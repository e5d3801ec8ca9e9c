// A test-only server for the window page: it serves src/ui as the program's web view does (same
// content security policy) and answers invoke(name, args) by calling the program's real command
// dispatcher over a data directory of its own. A fixture request sets up the state a test needs;
// every call the page makes is recorded for the test to read.
//
// Usage: page_harness <ui folder> <data folder>; prints "port <n>" once it listens on loopback.

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/commands.h"
#include "store/day_files.h"
#include "util/local_time.h"

namespace lumora {
namespace {

constexpr char kContentSecurityPolicy[] = "default-src 'self'; style-src 'self' 'unsafe-inline'";

struct Harness {
  std::filesystem::path ui;
  std::filesystem::path data;
  std::unique_ptr<SharedState> shared;
  AppHooks hooks;
  std::optional<int64_t> nowMs;
  bool autostart = false;
  std::map<std::string, std::string, std::less<>> appNames;  // what the desktop would call them
  int openSiteCalls = 0;
  int reopenCalls = 0;
  std::optional<std::string> savePath;  // what the save dialog answers; nothing: cancelled
  Json saveDialogs = Json::array();     // what the page's exports asked the dialog to show
  Json calls = Json::array();
  std::mutex callsMutex;
};

Harness harness;

void resetState() {
  std::error_code error;
  std::filesystem::remove_all(harness.data, error);
  std::filesystem::create_directories(harness.data / "days");
  harness.shared = std::make_unique<SharedState>();
  SharedState& shared = *harness.shared;
  shared.dataDir = harness.data;
  shared.accountPath = harness.data / "account.bin";
  shared.syncPath = harness.data / "sync.json";
  MutexLock lock(shared.mutex);
  shared.settings.deviceId = "1a2b3c4d";
  harness.nowMs.reset();
  harness.autostart = false;
  harness.appNames.clear();
  harness.savePath.reset();
  harness.saveDialogs = Json::array();
  std::lock_guard calls(harness.callsMutex);
  harness.calls = Json::array();
}

// Sets up the state described by `fixture` on a fresh data directory.
std::optional<std::string> applyFixture(const Json& fixture) {
  resetState();
  SharedState& shared = *harness.shared;
  MutexLock lock(shared.mutex);
  if (const Json* now = member(fixture, "nowMs")) harness.nowMs = now->get<int64_t>();
  if (const Json* settings = member(fixture, "settings")) {
    std::optional<Settings> parsed = settingsFromJson(*settings);
    if (!parsed) return "bad settings";
    shared.settings = *parsed;
  }
  saveSettingsOf(shared);
  if (const Json* segments = member(fixture, "segments")) {
    for (const Json& item : *segments) {
      std::optional<Segment> segment = segmentFromJson(item);
      if (!segment) return "bad segment";
      if (!appendSegment(systemFiles(), shared.dataDir, *segment)) return "segment not stored";
    }
  }
  if (const Json* current = member(fixture, "current")) {
    std::optional<Segment> segment = segmentFromJson(*current);
    if (!segment) return "bad current segment";
    shared.current = *segment;
  }
  if (const Json* goals = member(fixture, "goals")) {
    for (const Json& goal : *goals) shared.goals.push_back(Goal{goal["id"], goal["name"], goal["color"], {}});
  }
  if (const Json* rules = member(fixture, "rules")) {
    for (const Json& rule : *rules) {
      std::optional<RuleKind> kind = ruleKindFromName(rule["kind"].get<std::string>());
      if (!kind) return "bad rule kind";
      std::optional<std::string> goalId;
      if (rule["goalId"].is_string()) goalId = rule["goalId"].get<std::string>();
      shared.rules.push_back(
          Rule{rule.value("id", "r-" + rule["pattern"].get<std::string>()), *kind, rule["pattern"], goalId});
    }
  }
  if (std::optional<std::string> email = stringMember(fixture, "email")) {
    Account account;
    account.email = *email;
    shared.account = account;
  }
  if (std::optional<std::string> digits = stringMember(fixture, "digits")) {
    shared.link = PendingLink{"c", "s", *digits, int64Member(fixture, "linkCreatedAtMs").value_or(0)};
  }
  if (std::optional<std::string> reason = stringMember(fixture, "linkError")) shared.linkError = *reason;
  if (std::optional<std::string> problem = stringMember(fixture, "keyringProblem"))
    shared.keyringProblem = *problem;
  if (std::optional<std::string> syncError = stringMember(fixture, "syncError"))
    shared.syncError = *syncError;
  if (std::optional<int64_t> syncedAt = int64Member(fixture, "syncedAtMs")) shared.syncedAtMs = *syncedAt;
  if (std::optional<std::string> problem = stringMember(fixture, "storageProblem"))
    shared.failingWrites[std::string(kDaysWrites)] = *problem;
  if (const Json* problem = member(fixture, "settingsProblem")) {
    shared.settingsProblem = SettingsProblem{stringMember(*problem, "kind") == "unreadable",
                                             stringMember(*problem, "reason").value_or("")};
  }
  if (std::optional<bool> autostart = boolMember(fixture, "autostart")) harness.autostart = *autostart;
  if (std::optional<std::string> path = stringMember(fixture, "savePath")) harness.savePath = *path;
  if (const Json* names = member(fixture, "appNames")) {
    for (const auto& [app, name] : names->items()) harness.appNames[app] = name.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> readUiFile(const std::string& name) {
  for (const char* allowed :
       {"index.html", "style.css", "app.js", "timeline.js", "history.js", "icon.png", "icon.svg"}) {
    if (name != allowed) continue;
    std::ifstream file(harness.ui / name, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  return std::nullopt;
}

const char* mimeTypeOf(const std::string& name) {
  if (name.ends_with(".html")) return "text/html";
  if (name.ends_with(".css")) return "text/css";
  if (name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "image/png";
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
  using namespace lumora;
  if (argc != 3) {
    std::fprintf(stderr, "usage: page_harness <ui folder> <data folder>\n");
    return 2;
  }
  harness.ui = argv[1];
  harness.data = argv[2];
  harness.hooks.now = [] { return harness.nowMs.value_or(systemNowMs()); };
  harness.hooks.isAutostart = [] { return harness.autostart; };
  harness.hooks.setAutostart = [](bool on) { harness.autostart = on; };
  harness.hooks.openSite = [] { ++harness.openSiteCalls; };
  harness.hooks.appDisplayName = [](std::string_view app) -> std::optional<std::string> {
    auto found = harness.appNames.find(app);
    if (found == harness.appNames.end()) return std::nullopt;
    return found->second;
  };
  harness.hooks.chooseSavePath = [](const SaveDialogRequest& request) {
    std::lock_guard calls(harness.callsMutex);
    harness.saveDialogs.push_back(Json{{"title", request.title}, {"name", request.suggestedName}});
    return harness.savePath;
  };
  harness.hooks.startConnect = [](SharedState& shared) REQUIRES(shared.mutex) {
    shared.link = PendingLink{"c", "s", "4821", harness.nowMs.value_or(0)};
  };
  harness.hooks.reopenConnect = [](const SharedState&) { ++harness.reopenCalls; };
  resetState();

  httplib::Server server;
  std::mutex dispatchMutex;  // the page's commands run one at a time, as on the program's main thread
  server.Get("/calls", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard calls(harness.callsMutex);
    Json reply = {{"calls", harness.calls},
                  {"openSite", harness.openSiteCalls},
                  {"reopen", harness.reopenCalls},
                  {"saveDialogs", harness.saveDialogs}};
    response.set_content(dumpCompact(reply), "application/json");
  });

  server.Get(R"(/([a-z.]*))", [](const httplib::Request& request, httplib::Response& response) {
    std::string name = request.matches[1];
    if (name.empty()) name = "index.html";
    std::optional<std::string> bytes = readUiFile(name);
    if (!bytes) {
      response.status = 404;
      return;
    }
    response.set_header("Content-Security-Policy", kContentSecurityPolicy);
    response.set_header("Cache-Control", "no-store");
    response.set_content(*bytes, mimeTypeOf(name));
  });
  server.Post("/invoke", [&](const httplib::Request& request, httplib::Response& response) {
    std::optional<Json> body = parseJsonStrict(request.body);
    if (!body || !body->is_object() || !(*body)["name"].is_string()) {
      response.status = 400;
      return;
    }
    std::string name = (*body)["name"];
    Json args = body->contains("args") ? (*body)["args"] : Json::object();
    {
      std::lock_guard calls(harness.callsMutex);
      harness.calls.push_back(Json{{"name", name}, {"args", args}});
    }
    std::lock_guard lock(dispatchMutex);
    Result<Json> result = dispatchCommand(*harness.shared, harness.hooks, name, args);
    Json reply = result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
    response.set_content(dumpCompact(reply), "application/json");
  });
  server.Post("/fixture", [&](const httplib::Request& request, httplib::Response& response) {
    std::optional<Json> body = parseJsonStrict(request.body);
    std::lock_guard lock(dispatchMutex);
    std::optional<std::string> error = body ? applyFixture(*body) : std::optional<std::string>("bad json");
    response.status = error ? 400 : 200;
    response.set_content(error.value_or("ok"), "text/plain");
  });
  // Moves the clock without touching anything else, as time passing between two polls does.
  server.Post("/now", [&](const httplib::Request& request, httplib::Response& response) {
    std::optional<Json> body = parseJsonStrict(request.body);
    std::lock_guard lock(dispatchMutex);
    if (body && body->is_number_integer()) harness.nowMs = body->get<int64_t>();
    response.set_content("ok", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("port %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
