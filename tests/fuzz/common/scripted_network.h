#pragma once

// A network and a keyring that a fuzz target scripts. Linking scripted_network.cpp replaces the
// program's HTTP client (sendHttp) and its per-user sealing, so the code under test runs
// unchanged while every reply comes from the fuzz input and nothing waits for a socket or a
// keyring.
#include <deque>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "util/result.h"

namespace lumora::fuzz {

struct ScriptedNetwork {
  std::deque<Result<HttpResponse>> replies;  // given out in order; when none is left, a failure
  std::vector<HttpRequest> requests;         // what was sent, in order
};

// Starts a new script from the NUL-separated pieces of `text` (see replyOf).
void scriptReplies(std::string_view text);
ScriptedNetwork& network();

}  // namespace lumora::fuzz
