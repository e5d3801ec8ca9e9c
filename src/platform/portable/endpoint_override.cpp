#include "platform/endpoint_override.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/log.h"
#include "util/text.h"
#include "util/thread_annotations.h"

namespace lumora {
namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "127.a.b.c" in plain decimal. Other spellings that resolvers accept ("127.1", "0x7f.0.0.1",
// octal) are refused: only the usual form is plainly a loopback address.
bool isLoopbackIpv4(std::string_view host) {
  int parts = 0;
  for (std::size_t start = 0; start <= host.size(); ++parts) {
    std::size_t end = std::min(host.find('.', start), host.size());
    std::string_view part = host.substr(start, end - start);
    if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (std::atoi(std::string(part).c_str()) > 255) return false;
    if (parts == 0 && part != "127") return false;
    start = end + 1;
  }
  return parts == 4;
}

// The overrides the log has named already: each is named once per process, by whichever thread
// meets it first.
struct Told {
  Mutex mutex;
  std::set<std::string> names GUARDED_BY(mutex);
};

Told& toldOverrides() {
  static Told told;
  return told;
}

}  // namespace

bool isAcceptableEndpointOverride(std::string_view url) {
  const bool https = startsWithIgnoringAsciiCase(url, "https://");
  if (!https && !startsWithIgnoringAsciiCase(url, "http://")) return false;
  std::string_view rest = url.substr(https ? 8 : 7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  if (https) return true;
  // The host, and what follows it: nothing, or ":" and a port.
  std::string_view host;
  std::string_view after;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos || authority.substr(1, close - 1) != "::1") return false;
    after = authority.substr(close + 1);
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (!isLoopbackIpv4(host)) return false;
    after = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  return after.empty() || (after.starts_with(":") && allDigits(after.substr(1)));
}

std::optional<std::string> endpointOverride(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  const bool accepted = isAcceptableEndpointOverride(value);
  {
    Told& told = toldOverrides();
    MutexLock lock(told.mutex);
    if (told.names.insert(std::string(variable) + "=" + value).second) {
      writeLog(std::string("override: ") + variable + "=" + value +
               (accepted ? " is in force"
                         : " is ignored: only https, or http to a loopback address, may stand in"));
    }
  }
  if (!accepted) return std::nullopt;
  return std::string(value);
}

}  // namespace lumora
