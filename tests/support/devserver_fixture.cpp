#include "support/devserver_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/crypto.h"

#ifndef LUMORA_DEVSERVER_PATH
#error "LUMORA_DEVSERVER_PATH must name the lumora-devserver binary"
#endif

namespace lumora::testing {

namespace {

std::string hexToken() {
  std::string out;
  for (uint8_t byte : secureRandomBytes(24)) {
    const char* digits = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string isoTime(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return buffer;
}

}  // namespace

std::string contractJson(const Json& value) {
  if (value.is_object()) {
    std::vector<std::string> names;
    for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    std::string out = "{";
    for (const std::string& name : names) {
      out += (out.size() > 1 ? "," : "") + dumpCompact(Json(name)) + ":" + contractJson(value.at(name));
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    for (const Json& element : value) out += (out.size() > 1 ? "," : "") + contractJson(element);
    return out + "]";
  }
  return dumpCompact(value);
}

Json activityRow(const std::string& id, const std::string& startedAt, const std::string& endedAt) {
  return {{"app", "enc1:a"},
          {"deleted_at", nullptr},
          {"device_id", "dev1"},
          {"ended_at", endedAt},
          {"goal_id", nullptr},
          {"id", id},
          {"page", nullptr},
          {"site", nullptr},
          {"started_at", startedAt},
          {"title", nullptr},
          {"updated_at", "2023-11-14T23:00:00.000Z"}};
}

Json ruleRow(const std::string& id, const std::string& pattern) {
  return {{"deleted_at", nullptr}, {"goal_id", nullptr}, {"id", id},
          {"kind", "app"},         {"pattern", pattern}, {"updated_at", "2023-11-14T23:00:00.000Z"}};
}

std::optional<Json> HttpReply::json() const { return parseJsonStrict(body); }

std::string HttpReply::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return "";
}

DevServer& DevServer::shared() {
  static DevServer server;
  return server;
}

std::unique_ptr<DevServer> DevServer::startSeparate(const std::vector<std::string>& options) {
  return std::unique_ptr<DevServer>(new DevServer(options));
}

int DevServer::port() const {
  size_t colon = siteUrl_.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(siteUrl_.c_str() + colon + 1);
}

DevServer::DevServer(const std::vector<std::string>& options) {
  std::vector<std::string> args = {LUMORA_DEVSERVER_PATH, "--port", "0"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  adminToken_ = hexToken();
  anonKey_ = "anon-" + hexToken();
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The server goes away with this test process, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("LUMORA_DEVSERVER_ADMIN_TOKEN", adminToken_.c_str(), 1);
    setenv("LUMORA_DEVSERVER_ANON_KEY", anonKey_.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  pid_ = pid;
  // Start-up takes well under two seconds; the limit is generous for a loaded CI machine.
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string marker = "ready url=";
  while (output.find(marker) == std::string::npos ||
         output.find('\n', output.find(marker)) == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count());
    pollfd fd{out[0], POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, left) <= 0) break;
    char buffer[512];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  size_t at = output.find(marker);
  if (at == std::string::npos) {
    close(out[0]);
    ADD_FAILURE() << "lumora-devserver did not start: " << output;
    return;
  }
  size_t end = output.find('\n', at);
  siteUrl_ = output.substr(at + marker.size(), end - at - marker.size());
  // Further output is not read; closing our end would give the server SIGPIPE, which it ignores.
  close(out[0]);
}

DevServer::~DevServer() {
  if (pid_ <= 0) return;
  kill(static_cast<pid_t>(pid_), SIGTERM);
  int status = 0;
  waitpid(static_cast<pid_t>(pid_), &status, 0);
}

HttpReply DevServer::request(const std::string& method, const std::string& path, const HttpHeaders& headers,
                             const std::string& body, int timeoutMs) {
  HttpReply reply;
  if (siteUrl_.empty()) {
    reply.error = "no server";
    return reply;
  }
  httplib::Client client(siteUrl_);
  time_t seconds = timeoutMs / 1000;
  time_t micros = (timeoutMs % 1000) * 1000;
  client.set_connection_timeout(seconds, micros);
  client.set_read_timeout(seconds, micros);
  client.set_write_timeout(seconds, micros);
  httplib::Request req;
  req.method = method;
  req.path = path;
  bool haveType = false;
  for (const auto& [name, value] : headers) {
    bool isType = lower(name) == "content-type";
    haveType = haveType || isType;
    if (!isType || !value.empty()) req.headers.emplace(name, value);
  }
  if (!body.empty() && !haveType) req.headers.emplace("Content-Type", "application/json");
  req.body = body;
  auto result = client.send(req);
  if (!result) {
    reply.error = httplib::to_string(result.error());
    return reply;
  }
  reply.status = result->status;
  reply.body = result->body;
  for (const auto& [name, value] : result->headers) reply.headers.emplace_back(name, value);
  return reply;
}

HttpHeaders DevServer::restHeaders(const std::string& accessToken) const {
  return {{"apikey", anonKey_}, {"Authorization", "Bearer " + accessToken}};
}

Json DevServer::admin(const std::string& method, const std::string& path, const Json& body) {
  HttpReply reply = request(method, path, {{"X-Admin-Token", adminToken_}},
                            body.is_null() ? std::string() : dumpCompact(body));
  auto parsed = reply.json();
  if (reply.status != 200 || !parsed) {
    ADD_FAILURE() << "admin " << method << " " << path << " gave " << reply.status << " " << reply.body
                  << reply.error;
    return nullptr;
  }
  return *parsed;
}

void DevServer::reset() { admin("POST", "/admin/reset"); }

DevUser DevServer::createUser(const std::string& email, const std::string& dataKey) {
  Json body = {{"email", email}};
  if (!dataKey.empty()) body["key"] = dataKey;
  Json user = admin("POST", "/admin/users", body);
  if (!user.is_object()) return {};
  return {user["id"].get<std::string>(), user["email"].get<std::string>(), user["key"].get<std::string>(),
          user["siteSession"].get<std::string>()};
}

DevSession DevServer::signIn(const std::string& userId) {
  Json session = admin("POST", "/admin/signin", {{"userId", userId}});
  if (!session.is_object()) return {};
  return {session["access_token"].get<std::string>(), session["refresh_token"].get<std::string>(),
          session["expires_in"].get<int64_t>()};
}

void DevServer::setTokenLifetime(int64_t seconds) {
  admin("POST", "/admin/settings", {{"tokenLifetimeSeconds", seconds}});
}

Json DevServer::confirmLink(const std::string& userId, const std::string& code, const std::string& secret) {
  return admin("POST", "/admin/links/confirm", {{"userId", userId}, {"code", code}, {"secret", secret}});
}

Json DevServer::confirmLinkWrapped(const std::string& userId, const std::string& code,
                                   const std::string& wrappedKey) {
  return admin("POST", "/admin/links/confirm",
               {{"userId", userId}, {"code", code}, {"wrappedKey", wrappedKey}});
}

Json DevServer::links() { return admin("GET", "/admin/links"); }

Json DevServer::addGoal(const std::string& userId, Json goal) {
  if (!goal.contains("id")) goal["id"] = newUuidV4();
  if (!goal.contains("color")) goal["color"] = "#4a90d9";
  if (!goal.contains("kind")) goal["kind"] = "time";
  return insertRow(userId, "goals", std::move(goal));
}

Json DevServer::addRule(const std::string& userId, Json rule) {
  if (!rule.contains("id")) rule["id"] = newUuidV4();
  return insertRow(userId, "activity_rules", std::move(rule));
}

Json DevServer::setAccountSettings(const std::string& userId, Json settings) {
  if (!settings.contains("id")) settings["id"] = "default";
  return insertRow(userId, "account_settings", std::move(settings));
}

Json DevServer::startTimer(const std::string& userId, const std::string& goalId, int64_t startedAtMs) {
  return insertRow(userId, "sessions",
                   {{"id", "timer-" + newUuidV4()},
                    {"goal_id", goalId},
                    {"started_at", isoTime(startedAtMs)},
                    {"ended_at", nullptr},
                    {"source", "timer"}});
}

Json DevServer::insertRow(const std::string& userId, const std::string& table, Json row) {
  return admin("POST", "/admin/rows", {{"table", table}, {"userId", userId}, {"row", std::move(row)}});
}

Json DevServer::updateRow(const std::string& userId, const std::string& table, const std::string& id,
                          Json members) {
  return admin("POST", "/admin/rows/update",
               {{"table", table}, {"userId", userId}, {"id", id}, {"members", std::move(members)}});
}

Json DevServer::rows(const std::string& table, const std::string& userId) {
  std::string path = "/admin/rows?table=" + table;
  if (!userId.empty()) path += "&user_id=" + userId;
  return admin("GET", path);
}

Json DevServer::requestLog() { return admin("GET", "/admin/log"); }

void DevServer::clearRequestLog() { admin("POST", "/admin/log/clear"); }

void DevServer::injectFault(const Fault& fault) {
  static constexpr const char* kKinds[] = {"status", "delay", "drop", "not_json", "schema_variant"};
  Json body = Json::object();
  body["kind"] = kKinds[static_cast<int>(fault.kind)];
  body["method"] = fault.method;
  body["path"] = fault.path;
  body["query"] = fault.query;
  body["times"] = fault.times;
  if (fault.kind == FaultKind::kStatus || fault.kind == FaultKind::kNotJson) {
    body["status"] = fault.status != 0 ? fault.status : fault.kind == FaultKind::kNotJson ? 200 : 500;
  }
  body["body"] = fault.body;
  body["delayMs"] = fault.delayMs;
  body["variant"] = fault.variant;
  admin("POST", "/admin/faults", body);
}

}  // namespace lumora::testing
