#pragma once

// A network and a keyring that a fuzz target scripts. The network is a ScriptedHttp whose replies
// come from the fuzz input; the code under test is handed its transport. Linking
// scripted_network.cpp replaces the per-user sealing, so that nothing waits for a keyring.
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "support/scripted_http.h"
#include "util/result.h"

namespace lumora::fuzz {

// Starts a new script from the NUL-separated pieces of `text` (see replyOf) and gives the replies
// queued, in order. Once they are used up, every request fails.
std::vector<Result<HttpResponse>> scriptReplies(std::string_view text);
testing::ScriptedHttp& network();

}  // namespace lumora::fuzz
