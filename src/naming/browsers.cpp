#include "naming/browsers.h"

#include "naming/program_system.h"

namespace lumora {

const std::vector<Browser>& browsers() {
  // The order is the order in which the title suffixes are tried. The third suffix has an em dash.
  static const std::vector<Browser> table = {
      {.name = "Google Chrome",
       .windowsExecutables = {"chrome.exe"},
       .linuxExecutables = {"chrome"},
       .titleSuffixes = {" - Google Chrome"},
       .nativeHosts = {.configFolder = "google-chrome",
                       .registryKey = "Software\\Google\\Chrome\\NativeMessagingHosts"}},
      {.name = "Microsoft Edge",
       .windowsExecutables = {"msedge.exe"},
       .linuxExecutables = {"msedge"},
       .titleSuffixes = {" - Microsoft Edge"},
       .privateMarkers = {"[inprivate]"},
       .nativeHosts = {.configFolder = "microsoft-edge",
                       .registryKey = "Software\\Microsoft\\Edge\\NativeMessagingHosts"}},
      {.name = "Mozilla Firefox",
       .windowsExecutables = {"firefox.exe"},
       .linuxExecutables = {"firefox", "firefox-esr"},
       .titleSuffixes = {" — Mozilla Firefox", " - Mozilla Firefox"},
       .privateMarkers = {"private browsing", "приватный просмотр"}},
      {.name = "Opera",
       .windowsExecutables = {"opera.exe"},
       .linuxExecutables = {"opera"},
       .titleSuffixes = {" - Opera"}},
      {.name = "Yandex Browser",
       .windowsExecutables = {"browser.exe", "yandex.exe"},
       .linuxExecutables = {"yandex_browser"},
       .titleSuffixes = {" - Яндекс Браузер", " - Yandex Browser"},
       .nativeHosts = {.configFolder = "yandex-browser",
                       .registryKey = "Software\\Yandex\\YandexBrowser\\NativeMessagingHosts"}},
      {.name = "Brave",
       .windowsExecutables = {"brave.exe"},
       .linuxExecutables = {"brave"},
       .titleSuffixes = {" - Brave"},
       .nativeHosts = {.configFolder = "BraveSoftware/Brave-Browser",
                       .registryKey = "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts"}},
      {.name = "Vivaldi",
       .windowsExecutables = {"vivaldi.exe"},
       .linuxExecutables = {"vivaldi-bin"},
       .titleSuffixes = {" - Vivaldi"}},
      // On Windows Chromium runs as "chrome.exe" and its windows pass for Google Chrome's.
      {.name = "Chromium",
       .linuxExecutables = {"chromium"},
       .linuxTitleSuffixes = {" - Chromium"},
       .nativeHosts = {.configFolder = "chromium",
                       .registryKey = "Software\\Chromium\\NativeMessagingHosts"}},
  };
  return table;
}

const std::vector<std::string_view>& browserExecutables() {
  static const std::vector<std::string_view> names =
      namesOnThisSystem(browsers(), &Browser::windowsExecutables, &Browser::linuxExecutables);
  return names;
}

const std::vector<std::string_view>& browserTitleSuffixes() {
  static const std::vector<std::string_view> suffixes =
      namesOnThisSystem(browsers(), &Browser::titleSuffixes, &Browser::linuxTitleSuffixes);
  return suffixes;
}

const std::vector<std::string_view>& privateWindowMarkers() {
  static const std::vector<std::string_view> markers = [] {
    std::vector<std::string_view> all;
    appendColumn(all, browsers(), &Browser::privateMarkers);
    return all;
  }();
  return markers;
}

const std::vector<NativeHostPlace>& nativeHostPlaces() {
  static const std::vector<NativeHostPlace> places = [] {
    std::vector<NativeHostPlace> all;
    for (const Browser& browser : browsers()) {
      if (!browser.nativeHosts.configFolder.empty()) all.push_back(browser.nativeHosts);
    }
    return all;
  }();
  return places;
}

}  // namespace lumora
