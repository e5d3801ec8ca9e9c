#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// A development run and the tests may point the program at other servers than the built-in
// ones through an environment variable (LUMORA_SITE_URL, LUMORA_OEMBED_URL). Whatever sets it
// in the user's session would receive the bearer token and names in clear text, so only an
// https address, or an http one whose host is a loopback address literal (a stand-in on this
// computer), is taken; anything else is ignored.

// The variable's value when it is set, not empty and acceptable. The first time a value is seen
// the log says that it is in force, or that it is ignored.
std::optional<std::string> endpointOverride(const char* variable);

// Whether `url` may stand in for a built-in address: "https://host…", or "http://" with an IPv4
// address in 127.0.0.0/8 or [::1] as its host; no user information in either.
bool isAcceptableEndpointOverride(std::string_view url);

}  // namespace lumora
