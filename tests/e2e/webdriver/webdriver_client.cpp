#include "webdriver_client.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <thread>

#include "util/base64.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

// The key under which WebDriver replies name an element.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

std::map<pid_t, std::vector<pid_t>> childrenByParent();

}  // namespace

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

namespace {

std::map<pid_t, std::vector<pid_t>> childrenByParent() {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may hold spaces; the parent's pid is the second field after it.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    children[parent].push_back(std::stoi(name));
  }
  return children;
}

}  // namespace

std::vector<pid_t> descendantsOf(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children = childrenByParent();
  std::vector<pid_t> found;
  std::vector<pid_t> pending = {root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    for (pid_t child : children[parent]) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

std::optional<WebDriverClient> WebDriverClient::start(const std::vector<std::string>& environment,
                                                      const std::filesystem::path& logPath,
                                                      std::string* error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = freeLoopbackPort();
    if (port == 0) continue;
    SpawnOptions options;
    options.argv = {"WebKitWebDriver", "--port=" + std::to_string(port), "--host=local"};
    options.environment = environment;
    options.stdoutPath = logPath;
    options.stderrPath = logPath;
    std::optional<Process> driver = Process::spawn(options, error);
    if (!driver) return std::nullopt;
    WebDriverClient client(std::move(*driver), port);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && client.driver_.running()) {
      Result<Json> status = client.request("GET", "/status", nullptr, 2s);
      if (status && status->value("ready", false)) return client;
      std::this_thread::sleep_for(50ms);
    }
  }
  if (error) *error = "WebKitWebDriver did not come up";
  return std::nullopt;
}

WebDriverClient::~WebDriverClient() {
  if (driver_.pid() <= 0) return;
  endSession();
  stopDriverChildren();
  driver_.stop(SIGTERM, 5s);
}

void WebDriverClient::stopDriverChildren() {
  // The program and its web processes first, then anything they left behind.
  std::vector<pid_t> all = descendantsOf(driver_.pid());
  for (pid_t pid : all) kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline && !descendantsOf(driver_.pid()).empty()) {
    std::this_thread::sleep_for(50ms);
  }
  for (pid_t pid : descendantsOf(driver_.pid())) kill(pid, SIGKILL);
  // Processes whose parent ended are no longer below the driver; their pids are still known.
  for (pid_t pid : all) kill(pid, SIGKILL);
}

Result<void> WebDriverClient::newSession(const std::string& binary, const std::vector<std::string>& args,
                                         std::chrono::milliseconds timeout) {
  Json body = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "Lumora"}, {"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  Result<Json> reply = request("POST", "/session", body, timeout);
  if (!reply) return failure(reply.error());
  session_ = reply->value("sessionId", "");
  if (session_.empty()) return failure("no session id in " + dumpCompact(*reply));
  return {};
}

void WebDriverClient::endSession() {
  if (session_.empty()) return;
  (void)request("DELETE", "/session/" + session_, nullptr, 10s);
  session_.clear();
}

pid_t WebDriverClient::programPid() const {
  std::vector<pid_t> children = childrenByParent()[driver_.pid()];
  return children.empty() ? -1 : children.front();
}

Result<Json> WebDriverClient::request(const std::string& method, const std::string& path, const Json& body,
                                      std::chrono::milliseconds timeout) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(2s);
  client.set_read_timeout(timeout);
  client.set_write_timeout(10s);
  httplib::Result result =
      method == "GET"      ? client.Get(path)
      : method == "DELETE" ? client.Delete(path)
                           : client.Post(path, body.is_null() ? "{}" : dumpCompact(body), "application/json");
  if (!result) return failure(method + " " + path + ": " + httplib::to_string(result.error()));
  std::optional<Json> reply = parseJsonStrict(result->body);
  if (!reply || !reply->is_object() || !reply->contains("value")) {
    return failure(method + " " + path + ": not a WebDriver reply: " + result->body.substr(0, 300));
  }
  Json value = (*reply)["value"];
  if (result->status != 200) {
    std::string error = value.is_object() ? value.value("error", "") + ": " + value.value("message", "") : "";
    return failure(method + " " + path + ": " + std::to_string(result->status) + " " + error);
  }
  return value;
}

Result<Json> WebDriverClient::command(const std::string& method, const std::string& path, const Json& body,
                                      std::chrono::milliseconds timeout) {
  if (session_.empty()) return failure("no session");
  return request(method, "/session/" + session_ + path, body, timeout);
}

Result<std::string> WebDriverClient::find(const std::string& css) {
  Result<Json> found = command("POST", "/element", {{"using", "css selector"}, {"value", css}});
  if (!found) return failure(found.error());
  if (!found->is_object() || !found->contains(kElementKey)) return failure("no element " + css);
  return (*found)[kElementKey].get<std::string>();
}

std::vector<std::string> WebDriverClient::findAll(const std::string& css, const std::string& within) {
  Json query = {{"using", "css selector"}, {"value", css}};
  Result<Json> found = within.empty() ? command("POST", "/elements", query)
                                      : command("POST", "/element/" + within + "/elements", query);
  std::vector<std::string> elements;
  if (!found || !found->is_array()) return elements;
  for (const Json& element : *found) elements.push_back(element.value(kElementKey, ""));
  return elements;
}

Result<void> WebDriverClient::click(const std::string& element) {
  Result<Json> clicked = command("POST", "/element/" + element + "/click", Json::object());
  if (!clicked) return failure(clicked.error());
  return {};
}

std::string WebDriverClient::text(const std::string& element) {
  Result<Json> text = command("GET", "/element/" + element + "/text");
  return text && text->is_string() ? text->get<std::string>() : "";
}

std::optional<std::string> WebDriverClient::attribute(const std::string& element, const std::string& name) {
  Result<Json> value = command("GET", "/element/" + element + "/attribute/" + name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<ElementRect> WebDriverClient::rect(const std::string& element) {
  Result<Json> value = command("GET", "/element/" + element + "/rect");
  if (!value || !value->is_object()) return std::nullopt;
  return ElementRect{value->value("x", 0.0), value->value("y", 0.0), value->value("width", 0.0),
                     value->value("height", 0.0)};
}

Result<void> WebDriverClient::selectOption(const std::string& select, const std::string& value) {
  // Choosing an option is a click on it, as the user's choice in the open list would be.
  for (const std::string& option : findAll("option", select)) {
    if (attribute(option, "value") == value) return click(option);
  }
  return failure("no option " + value);
}

Result<Json> WebDriverClient::execute(const std::string& script, const Json& args) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Result<void> WebDriverClient::waitForPaint() {
  Result<Json> done = command("POST", "/execute/async",
                              {{"script",
                                "const done = arguments[arguments.length - 1];"
                                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"},
                               {"args", Json::array()}});
  if (!done) return failure(done.error());
  return {};
}

Result<void> WebDriverClient::setWindowSize(int width, int height) {
  Result<Json> set = command("POST", "/window/rect", {{"width", width}, {"height", height}});
  if (!set) return failure(set.error());
  return {};
}

Result<std::string> WebDriverClient::screenshot() {
  Result<Json> shot = command("GET", "/screenshot");
  if (!shot) return failure(shot.error());
  if (!shot->is_string()) return failure("screenshot is not a text");
  std::optional<std::vector<uint8_t>> png = base64Decode(shot->get<std::string>());
  if (!png) return failure("screenshot is not base64");
  return std::string(png->begin(), png->end());
}

bool writePngCrop(const std::string& png, const ElementRect& rect, const std::filesystem::path& path) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return false;
  bool ok =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* full = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (full) {
    const int width = gdk_pixbuf_get_width(full);
    const int height = gdk_pixbuf_get_height(full);
    const int x = std::clamp(static_cast<int>(std::floor(rect.x)), 0, width);
    const int y = std::clamp(static_cast<int>(std::floor(rect.y)), 0, height);
    const int w = std::clamp(static_cast<int>(std::ceil(rect.x + rect.width)), x, width) - x;
    const int h = std::clamp(static_cast<int>(std::ceil(rect.y + rect.height)), y, height) - y;
    ok = w > 0 && h > 0;
    if (ok) {
      GdkPixbuf* crop = gdk_pixbuf_new_subpixbuf(full, x, y, w, h);
      ok = gdk_pixbuf_save(crop, path.c_str(), "png", nullptr, nullptr);
      g_object_unref(crop);
    }
  } else {
    ok = false;
  }
  g_object_unref(loader);
  return ok;
}

}  // namespace lumora::testing
