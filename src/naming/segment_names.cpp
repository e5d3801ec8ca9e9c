#include "naming/segment_names.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

#include "naming/browsers.h"
#include "naming/editors.h"
#include "naming/media_players.h"
#include "naming/title_rules.h"
#include "naming/title_text.h"
#include "platform/text.h"
#include "util/text.h"

namespace lumora {
namespace {

// Folders too general to be a course: the search for one ends there.
constexpr std::string_view kCourseSearchEnds[] = {
    "курсы",   "courses",      "course",    "videos",    "video", "видео", "downloads", "загрузки",
    "desktop", "рабочий стол", "documents", "документы", "users", "уроки", "lessons",   "обучение",
};

// Words that, followed by a number, name a unit of a course ("Week 3", "Модуль 2").
constexpr std::string_view kUnitWords[] = {
    "week",   "module", "section", "part",  "chapter", "lesson", "day",  "unit",
    "неделя", "модуль", "раздел",  "часть", "глава",   "урок",   "день", "блок",
};

// At most this many folders above a lesson file are looked at for its course.
constexpr int kCourseFolderDepth = 4;
// A site name taken from a title is at most this many characters long.
constexpr std::size_t kMaxSiteCharacters = 30;

std::optional<std::string_view> firstSuffixOf(std::string_view text,
                                              std::span<const std::string_view> table) {
  for (std::string_view suffix : table) {
    if (text.ends_with(suffix)) return suffix;
  }
  return std::nullopt;
}

// The title without the first browser suffix it ends with.
std::string_view withoutBrowserSuffix(std::string_view title) {
  std::optional<std::string_view> suffix = firstSuffixOf(title, browserTitleSuffixes());
  return suffix ? title.substr(0, title.size() - suffix->size()) : title;
}

// "C:\…": a Windows path with a drive letter.
bool isDrivePath(std::string_view text) { return text.size() > 3 && text[1] == ':' && text[2] == '\\'; }
// "/home/…": an absolute POSIX path, as players on Linux show the file they play.
bool isPosixPath(std::string_view text) { return text.size() > 1 && text[0] == '/' && text[1] != '/'; }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A folder that numbers a unit of a course rather than naming the course: '01. Intro',
// '2 - Basics', '12', 'Week 3', 'Модуль 2'. `folder` is trimmed and in lower case.
bool isUnitFolder(std::string_view folder) {
  std::size_t digits = 0;
  while (digits < folder.size() && isAsciiDigit(folder[digits])) ++digits;
  if (digits > 0) {
    std::string_view rest = trimStart(folder.substr(digits));
    if (rest.empty() || rest.starts_with(".") || rest.starts_with("-") || rest.starts_with("_") ||
        rest.starts_with(")") || rest.starts_with("\u2013")) {
      return true;
    }
  }
  return std::ranges::any_of(kUnitWords, [&](std::string_view word) {
    if (!folder.starts_with(word)) return false;
    std::string_view rest = trimStart(folder.substr(word.size()));
    return !rest.empty() && isAsciiDigit(rest.front());
  });
}

std::optional<std::string> nonEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

SegmentNames segmentNames(const WindowTexts& window) {
  SegmentNames names;
  if (isBrowser(window.app)) {
    names.site = siteFromTitle(window.title);
    if (!names.site && window.site) names.site = std::string(*window.site);
    names.page = browserPage(window.title);
    if (window.channel) names.channel = std::string(*window.channel);
    return names;
  }
  if (isMediaPlayer(window.app)) {
    names.page = mediaName(window.title);
    if (!names.page && window.mediaTitle) names.page = mediaName(*window.mediaTitle);
    names.channel = courseName(window.title);
    // The player's last opened file tells the course only when it is what the player shows.
    if (!names.channel && window.mediaFile && names.page && mediaName(*window.mediaFile) == names.page) {
      names.channel = courseName(*window.mediaFile);
    }
  } else if (isProjectEditor(window.app)) {
    if (std::optional<std::string> project = projectPath(window.title)) names.page = mediaName(*project);
  }
  return names;
}

std::optional<std::string> siteFromTitle(std::string_view title) {
  std::string_view t = trimWhiteSpace(title);
  t = trimEnd(withoutBrowserSuffix(t));
  // Edge names a window of several selected tabs 'Report and 2 more pages'; the count is not a site.
  if (std::size_t p = t.find(" and "); p != std::string_view::npos && t.substr(p).contains(" more page")) {
    t = t.substr(0, p);
  }
  std::string_view last = trimWhiteSpace(afterLast(t, " - "));
  if (last.empty() || last == trimWhiteSpace(t)) return std::nullopt;
  if (characterCount(last) > kMaxSiteCharacters) return std::nullopt;
  return std::string(last);
}

std::optional<std::string> browserPage(std::string_view title) {
  std::string_view t = trimWhiteSpace(withoutBrowserSuffix(trimEnd(title)));
  // A notification counter in front: '(3) Inbox', '(12+) Feed'.
  if (t.starts_with("(")) {
    std::size_t close = t.find(") ", 1);
    if (close != std::string_view::npos &&
        std::all_of(t.begin() + 1, t.begin() + static_cast<std::ptrdiff_t>(close),
                    [](char c) { return isAsciiDigit(c) || c == '+'; })) {
      t = t.substr(close + 2);
    }
  }
  std::optional<std::string> site = siteFromTitle(title);
  if (site && t.ends_with(*site)) {
    t = trimEnd(t.substr(0, t.size() - site->size()));
    while (t.ends_with(" -")) t.remove_suffix(2);
    t = trimEnd(t);
  }
  return nonEmpty(t);
}

std::optional<std::string> mediaName(std::string_view text) {
  std::string_view t = trimWhiteSpace(text);
  if (std::optional<std::string_view> suffix = firstSuffixOf(t, playerTitleSuffixes())) {
    t = trimEnd(t.substr(0, t.size() - suffix->size()));
  }
  if (isDrivePath(t)) t = afterLast(t, "\\");
  if (isPosixPath(t)) t = afterLast(t, "/");
  if (t.empty()) return std::nullopt;
  std::string lower = toLowerUnicode(t);
  if (isBarePlayerTitle(lower)) return std::nullopt;

  // A file extension: 2 to 4 ASCII letters or digits, at least one a letter ('Lecture 01.mkv'),
  // so that 'Season 2.1080p' and 'Episode 10.5' keep their names.
  if (std::size_t dot = t.rfind('.'); dot != std::string_view::npos) {
    std::string_view extension = t.substr(dot + 1);
    std::string_view before = t.substr(0, dot);
    bool alphanumeric =
        std::ranges::all_of(extension, [](char c) { return isAsciiDigit(c) || isAsciiLetter(c); });
    if (extension.size() >= 2 && extension.size() <= 4 && alphanumeric &&
        std::ranges::any_of(extension, isAsciiLetter) && !trimWhiteSpace(before).empty()) {
      t = trimEnd(before);
    }
  }
  return std::string(t);
}

std::optional<std::string> courseName(std::string_view path) {
  std::string_view t = trimWhiteSpace(path);
  const bool posix = isPosixPath(t);
  if (!isDrivePath(t) && !posix) return std::nullopt;
  // A POSIX file name may hold a backslash; only Windows paths are split at both.
  std::string_view separators = posix ? "/" : "\\/";
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= t.size();) {
    std::size_t end = std::min(t.find_first_of(separators, start), t.size());
    if (end > start) pieces.push_back(t.substr(start, end - start));
    start = end + 1;
  }
  // The last piece is the file itself; its folders are looked at from the nearest upwards.
  int looked = 0;
  for (std::size_t i = pieces.size() - 1; i-- > 0 && looked < kCourseFolderDepth; ++looked) {
    // The top folder of a POSIX path plays the drive's part, and a user's home folder
    // (/home/ann, /root) names the user, not a course.
    if (posix && (i == 0 || (i == 1 && pieces[0] == "home"))) return std::nullopt;
    std::string_view folder = trimWhiteSpace(pieces[i]);
    // A folder named only with blanks names no course; it is passed over like a unit folder.
    if (folder.empty()) continue;
    std::string lower = toLowerUnicode(folder);
    if (lower.ends_with(":")) return std::nullopt;  // the drive
    if (std::ranges::find(kCourseSearchEnds, lower) != std::end(kCourseSearchEnds)) return std::nullopt;
    if (isUnitFolder(lower)) continue;
    return std::string(folder);
  }
  return std::nullopt;
}

std::optional<std::string> projectPath(std::string_view title) {
  std::size_t found = asciiLower(title).rfind(".aep");
  if (found == std::string::npos) return std::nullopt;
  std::size_t end = found + 4;
  std::size_t drive = title.substr(0, end).find(":\\");
  if (drive == std::string_view::npos || drive == 0) return std::nullopt;
  // The drive letter is the character before ":\"; step back over a whole UTF-8 sequence.
  std::size_t start = drive - 1;
  while (start > 0 && (static_cast<unsigned char>(title[start]) & 0xC0) == 0x80) --start;
  return std::string(title.substr(start, end - start));
}

}  // namespace lumora
