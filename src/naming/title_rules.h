#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// Judgements on what a window shows, from its texts alone: pure functions that keep no state and
// touch no system. Lower case is full Unicode lower case; white space is Unicode White_Space.

// The video service's hosts, in the form hostOf gives (lower case, no "www.").
struct YoutubeHosts {
  std::string_view shortLink;
  std::string_view main;
  std::string_view mobile;
  std::string_view music;
};
inline constexpr YoutubeHosts kYoutubeHosts = {
    .shortLink = "youtu.be", .main = "youtube.com", .mobile = "m.youtube.com", .music = "music.youtube.com"};

// One of the hosts that show the service's pages (all but the short-link host).
bool isYoutubePageHost(std::string_view host);

// True when the executable is a known browser (compared in lower case).
bool isBrowser(std::string_view app);

// The host an address-bar text names, in lower case without a leading "www."; nothing for a
// search phrase, a scheme other than http(s), a numeric address or a single label.
std::optional<std::string> hostOf(std::string_view text);

// The 11-character id of the video an address shows (a watch page, a short or a short link).
std::optional<std::string> videoIdOf(std::string_view text);

// True when a browser window is a private one: its title carries a private-browsing marker, or
// one of its children names the browser with a private mode in parentheses.
bool isPrivateWindow(std::string_view title, const std::vector<std::string>& childNames);

// True when the site names an adult site, or a title names one or holds an adult keyword.
bool isAdult(const std::optional<std::string>& site, const std::vector<std::string_view>& titles);

// True when the activity is watching video: a media player, or a video site in any form of its
// host or by its name taken from a title ("YouTube").
bool isWatching(std::string_view app, const std::optional<std::string>& site);

}  // namespace lumora
