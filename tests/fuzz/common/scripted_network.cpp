#include "fuzz/common/scripted_network.h"

#include "fuzz/common/fuzz_input.h"
#include "platform/protect.h"

namespace lumora {
namespace fuzz {

ScriptedNetwork& network() {
  static ScriptedNetwork script;
  return script;
}

void scriptReplies(std::string_view text) {
  network() = ScriptedNetwork{};
  for (std::string_view piece : splitAtNul(text)) network().replies.push_back(replyOf(piece));
}

}  // namespace fuzz

Result<HttpResponse> sendHttp(const HttpRequest& request) {
  fuzz::ScriptedNetwork& script = fuzz::network();
  script.requests.push_back(request);
  if (script.replies.empty()) return failure("no route to host");
  Result<HttpResponse> reply = std::move(script.replies.front());
  script.replies.pop_front();
  return reply;
}

// Sealing is not under test here; a fixed marker keeps what was sealed recognisable.
Result<std::string> protectForUser(std::string_view plain) { return "sealed:" + std::string(plain); }

std::optional<std::string> unprotectForUser(std::string_view sealed) {
  if (!sealed.starts_with("sealed:")) return std::nullopt;
  return std::string(sealed.substr(7));
}

}  // namespace lumora
