#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora {

// Opens the address in the user's default browser, without a shell in between. Failures are
// not reported.
void openInBrowser(std::string_view url);

// Opens an address that carries a secret (in its fragment) in the user's default browser without
// putting it on any command line, where other local users could read it. Where the platform
// shows command lines to everyone (Linux, /proc/<pid>/cmdline), the address is written into
// `page`, a file in the user's private data folder readable by the user alone, which forwards the
// browser to it, and the browser is given the page; the caller removes the page once the address
// has served. Failures are not reported.
void openInBrowserPrivately(std::string_view url, const std::filesystem::path& page);

// The page that forwards a browser to `url` at once (and links to it, should forwarding be off),
// sending no referrer.
std::string forwardingPage(std::string_view url);

}  // namespace lumora
