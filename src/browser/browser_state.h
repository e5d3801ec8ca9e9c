#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "util/json.h"

namespace lumora {

// What the browser extension last reported about the active tab, as the relay stores it in the
// browser state file of that browser and the collector reads it back.
struct BrowserState {
  int64_t atMs = 0;  // when the relay received the report
  bool focused = false;
  std::optional<std::string> site;
  std::string title;
  std::optional<std::string> channel;
  bool operator==(const BrowserState&) const = default;
};

// The "browser" folder of the data directory; nothing when the data directory cannot be resolved.
std::optional<std::filesystem::path> browserStateDir();

// The state file of a browser in `dir`: its executable name in lower case with ".json" added.
std::filesystem::path browserStateFile(const std::filesystem::path& dir, std::string_view browserName);

// {"atMs":…,"focused":…,"site":…,"title":…,"channel":…}, written compactly.
std::string browserStateText(const BrowserState& state);
// Strict reading: "atMs" and "focused" are required, "site" and "channel" may be null or
// absent, "title" may be absent; a member twice or a wrong type makes the text unreadable.
std::optional<BrowserState> parseBrowserState(std::string_view text);

// A message of the extension as the state it reports (its "atMs" left 0): "title" a string,
// "site" and "channel" strings or null, "focused" a boolean, each may be absent. Nothing for
// anything else, including a member twice or text after the object.
std::optional<BrowserState> parseTabMessage(std::string_view text);

// The state in a browser state file; nothing when the file is missing or unreadable.
std::optional<BrowserState> readBrowserState(Files& files, const std::filesystem::path& path);

}  // namespace lumora
