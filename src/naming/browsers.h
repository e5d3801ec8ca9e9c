#pragma once

#include <string_view>
#include <vector>

#include "platform/native_host_registration.h"

namespace lumora {

// One browser as the program knows it: the executables its windows belong to, what it writes in
// its titles, and where it looks for native messaging hosts. Every rule that asks whether a
// program is a browser, strips a browser from a title, tells a private window or registers the
// relay reads this table, so a new browser is one row of browsers() and a row of its test.
// Names are in lower case where the rules compare them in lower case.
struct Browser {
  std::string_view name;  // as its maker writes it
  // Its executables on Windows ("chrome.exe") and those of its Linux builds ("chrome"). The
  // Linux build knows both, since its users may run either; Windows knows its own alone.
  std::vector<std::string_view> windowsExecutables{};
  std::vector<std::string_view> linuxExecutables{};
  // What it appends to the page's title in its windows' titles, in the order they are tried:
  // those that every build writes, and those that only its Linux builds write.
  std::vector<std::string_view> titleSuffixes{};
  std::vector<std::string_view> linuxTitleSuffixes{};
  // Texts that the lower-cased title of one of its private windows contains.
  std::vector<std::string_view> privateMarkers{};
  // Where it reads the user's native messaging hosts; empty for a browser that the companion
  // extension does not serve.
  NativeHostPlace nativeHosts{};
};

// Every browser the program knows.
const std::vector<Browser>& browsers();

// The executables of the browsers on this system, in lower case.
const std::vector<std::string_view>& browserExecutables();

// The title suffixes of the browsers on this system, in the order they are tried: the suffixes
// every build writes, browser by browser, and then those that only this system's builds write.
const std::vector<std::string_view>& browserTitleSuffixes();

// The private-window markers of every browser, in lower case.
const std::vector<std::string_view>& privateWindowMarkers();

// Where the browsers that the companion extension serves look for native messaging hosts.
const std::vector<NativeHostPlace>& nativeHostPlaces();

}  // namespace lumora
