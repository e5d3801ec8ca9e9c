#include "naming/title_rules.h"

#include <algorithm>
#include <cctype>
#include <span>

#include "naming/browsers.h"
#include "naming/media_players.h"
#include "naming/title_text.h"
#include "platform/text.h"
#include "util/text.h"

namespace lumora {
namespace {

constexpr std::string_view kAdultSites[] = {
    "pornhub",    "xvideos",    "xnxx",      "xhamster",  "redtube",    "youporn",  "spankbang",
    "tube8",      "chaturbate", "stripchat", "bongacams", "livejasmin", "cam4",     "camsoda",
    "myfreecams", "onlyfans",   "fansly",    "brazzers",  "rule34",     "nhentai",  "e-hentai",
    "hanime",     "motherless", "eporner",   "porntrex",  "txxx",       "hqporner",
};

constexpr std::string_view kAdultKeywords[] = {"porn", "порно", "hentai", "хентай", "nsfw"};

constexpr std::string_view kVideoSites[] = {"youtube", "twitch", "kick"};

bool containsAny(std::string_view text, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view needle) { return text.contains(needle); });
}

// The text up to (not including) the first of `stops`.
std::string_view upToFirstOf(std::string_view text, std::string_view stops) {
  return text.substr(0, std::min(text.find_first_of(stops), text.size()));
}

bool isHostLabelCharacter(char32_t c) {
  return c == U'-' || (c < 0x80 && (std::isalnum(static_cast<int>(c)) != 0)) || isAlphabetic(c) ||
         isNumeric(c);
}

bool isLetter(char32_t c) { return (c < 0x80 && std::isalpha(static_cast<int>(c)) != 0) || isAlphabetic(c); }

bool isVideoIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<std::string> validVideoId(std::string_view id) {
  if (id.size() != 11 || !std::ranges::all_of(id, isVideoIdCharacter)) return std::nullopt;
  return std::string(id);
}

}  // namespace

bool isYoutubePageHost(std::string_view host) {
  return host == kYoutubeHosts.main || host == kYoutubeHosts.mobile || host == kYoutubeHosts.music;
}

bool isBrowser(std::string_view app) {
  return std::ranges::find(browserExecutables(), toLowerUnicode(app)) != browserExecutables().end();
}

std::optional<std::string> hostOf(std::string_view text) {
  std::string_view t = trimWhiteSpace(text);
  if (t.empty()) return std::nullopt;
  // A phrase typed into the address bar to search for has no host.
  for (char32_t c : toCodePoints(t)) {
    if (isWhiteSpace(c)) return std::nullopt;
  }
  if (std::size_t scheme = t.find("://"); scheme != std::string_view::npos) {
    std::string name = asciiLower(t.substr(0, scheme));
    if (name != "http" && name != "https") return std::nullopt;
    t = t.substr(scheme + 3);
  }
  t = upToFirstOf(t, "/?#");
  t = afterLast(t, "@");
  t = upToFirstOf(t, ":");
  std::string host = toLowerUnicode(t);
  if (host.size() >= 4 && host.starts_with("www.")) host.erase(0, 4);

  std::size_t labels = 0;
  std::u32string lastLabel;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    std::string_view label =
        std::string_view(host).substr(start, dot == std::string::npos ? host.npos : dot - start);
    if (label.empty()) return std::nullopt;
    lastLabel = toCodePoints(label);
    if (!std::ranges::all_of(lastLabel, isHostLabelCharacter)) return std::nullopt;
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels < 2 || !std::ranges::all_of(lastLabel, isLetter)) return std::nullopt;
  return host;
}

std::optional<std::string> videoIdOf(std::string_view text) {
  std::optional<std::string> host = hostOf(text);
  if (!host) return std::nullopt;
  std::string_view t = trimWhiteSpace(text);
  if (std::size_t scheme = t.find("://"); scheme != std::string_view::npos) t = t.substr(scheme + 3);
  std::size_t slash = t.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view() : t.substr(slash + 1);

  if (*host == kYoutubeHosts.shortLink) return validVideoId(upToFirstOf(path, "?#/"));
  if (!isYoutubePageHost(*host)) return std::nullopt;
  if (path.size() > 6 && path.starts_with("shorts/")) return validVideoId(upToFirstOf(path.substr(7), "?#/"));
  if (path.size() < 5 || !path.starts_with("watch")) return std::nullopt;
  std::size_t question = path.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : path.substr(question + 1);
  while (!query.empty()) {
    std::string_view piece = upToFirstOf(query, "&#");
    if (piece.starts_with("v=")) return validVideoId(piece.substr(2));
    query.remove_prefix(std::min(piece.size() + 1, query.size()));
  }
  return std::nullopt;
}

bool isPrivateWindow(std::string_view title, const std::vector<std::string>& childNames) {
  if (containsAny(toLowerUnicode(title), privateWindowMarkers())) return true;
  if (!title.contains(" - ")) return false;
  // Some browsers show their private mode only in an element of the window named like
  // "Google Chrome (Incognito)": the brand the title ends with, and a mode in parentheses.
  std::string prefix = std::string(trimWhiteSpace(afterLast(title, " - "))) + " (";
  for (const std::string& child : childNames) {
    std::string_view name = trimEnd(child);
    if (name.empty() || !name.ends_with(")") || !name.contains(prefix)) continue;
    if (!afterLast(name, prefix).contains(" - ")) return true;
  }
  return false;
}

bool isAdult(const std::optional<std::string>& site, const std::vector<std::string_view>& titles) {
  if (site && containsAny(toLowerUnicode(*site), kAdultSites)) return true;
  return std::ranges::any_of(titles, [](std::string_view title) {
    std::string lower = toLowerUnicode(title);
    return containsAny(lower, kAdultSites) || containsAny(lower, kAdultKeywords);
  });
}

bool isWatching(std::string_view app, const std::optional<std::string>& site) {
  if (isMediaPlayer(app)) return true;
  if (!site) return false;
  std::string s = toLowerUnicode(*site);
  if (s.size() >= 4 && s.starts_with("www.")) {
    s.erase(0, 4);
  } else if (s.size() >= 2 && s.starts_with("m.")) {
    s.erase(0, 2);
  }
  return std::ranges::any_of(kVideoSites, [&](std::string_view video) {
    return s == video || (s.size() > video.size() && s.starts_with(video) && s[video.size()] == '.');
  });
}

}  // namespace lumora
