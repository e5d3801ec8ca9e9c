#pragma once

// The protocol between the window page and the web view, the same in WebView2 and WebKitGTK: the
// page's script (page_bridge.js) posts {"id", "name", "args"} and the program answers with
// {"id", "result"} or {"id", "error"}, which settles the page's Promise of that id, whenever the
// command is done. The page is served from an origin of our own; these functions decide what
// that origin may do and what its files are. Pure text work, shared by every platform so that
// both builds test it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace lumora {

// The origin the page is served from, one for each web view, as each lets a program serve pages.
// WebView2 hands the program the requests for an https origin; its host name lies under
// ".invalid", a name that can never resolve, so that a request the web view did not hand to us
// goes nowhere.
inline constexpr std::string_view kWebView2PageOrigin = "https://app.lumora.invalid";
// WebKitGTK hands the program only the requests of a scheme of the program's own.
inline constexpr std::string_view kWebKitPageOrigin = "lumora://app";
// The built-in file that gives the page its invoke().
inline constexpr std::string_view kPageBridgeScript = "page_bridge.js";

// The page's own address on `origin`, the first one the window opens.
std::string pageAddress(std::string_view origin);
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

// One command the page asked for.
struct BridgeCall {
  int64_t id = 0;
  std::string name;
  Json args = Json::object();
};

// What a message from the page asks for: a call, or why it is none. `id` is kept whenever the
// message carries a usable one, so that a malformed call is still answered and its Promise
// rejected instead of left waiting forever.
struct BridgeMessage {
  std::optional<int64_t> id;
  std::optional<BridgeCall> call;
  std::string error;  // set when there is no call
};

// Reads a message (the JSON text the page posted). The call needs a non-negative integer "id", a
// non-empty string "name" and, when present and not null, an object "args".
BridgeMessage parseBridgeMessage(std::string_view json);

// The reply to call `id`: {"id":…,"result":…} for a value, {"id":…,"error":"…"} for an error.
std::string bridgeReply(int64_t id, const Result<Json>& outcome);

// Whether a document address belongs to the page's `origin` (scheme, host and port exactly).
bool isPageAddress(std::string_view origin, std::string_view uri);

// What the window does when its page asks to go to an address.
enum class Navigation {
  kAllow,          // the page's own origin
  kOpenInBrowser,  // a web address: it opens in the user's browser, the window stays
  kRefuse,         // anything else (files, other schemes)
};
Navigation decideNavigation(std::string_view origin, std::string_view uri);

// The built-in file an address of the page's `origin` names ("index.html" for the origin itself),
// or nothing for any other address and for names that are not plain file names.
std::optional<std::string> pageFileOf(std::string_view origin, std::string_view uri);

// The Content-Type of a built-in file, by its extension.
std::string_view pageFileType(std::string_view name);

}  // namespace lumora
