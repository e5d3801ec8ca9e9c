#include "fuzz/common/scripted_network.h"

#include "fuzz/common/fuzz_input.h"
#include "platform/protect.h"

namespace lumora {
namespace fuzz {

testing::ScriptedHttp& network() {
  static testing::ScriptedHttp script;
  return script;
}

std::vector<Result<HttpResponse>> scriptReplies(std::string_view text) {
  network().reset();
  std::vector<Result<HttpResponse>> replies;
  for (std::string_view piece : splitAtNul(text)) {
    replies.push_back(replyOf(piece));
    network().then(replies.back());
  }
  return replies;
}

}  // namespace fuzz

// Sealing is not under test here; a fixed marker keeps what was sealed recognisable.
Result<std::string> protectForUser(std::string_view plain) { return "sealed:" + std::string(plain); }

std::optional<std::string> unprotectForUser(std::string_view sealed) {
  if (!sealed.starts_with("sealed:")) return std::nullopt;
  return std::string(sealed.substr(7));
}

std::optional<std::string> keyStoreProblem() { return std::nullopt; }

}  // namespace lumora
