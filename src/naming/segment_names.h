#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// What a sample shows of the window in front, as far as the naming rules read it. The texts
// belong to the caller and must outlive the call.
struct WindowTexts {
  std::string_view app;                        // executable file name
  std::string_view title;                      // the window's title
  std::optional<std::string_view> site;        // of the browser tab, from the extension or the address bar
  std::optional<std::string_view> channel;     // video channel of the browser tab
  std::optional<std::string_view> mediaTitle;  // what a player plays, when its title does not say
  std::optional<std::string_view> mediaFile;   // the file a player opened last
};

// The site, page and channel that a window gives its segment (the application is the
// executable's name as it stands).
struct SegmentNames {
  std::optional<std::string> site;
  std::optional<std::string> page;
  std::optional<std::string> channel;
};

// A browser's segment takes the site its title names (else the tab's), the page of its title and
// the tab's channel; a player's the name of what it plays and the course that file belongs to; a
// project editor's the project file its title names. Other programs get none of the three.
SegmentNames segmentNames(const WindowTexts& window);

// The naming rules below each give nothing when they find no name.

// The site a browser title names after its last " - " ('Inbox - Gmail - Google Chrome' -> 'Gmail').
std::optional<std::string> siteFromTitle(std::string_view title);
// The page of a browser title, without the browser, a leading notification counter and the site.
std::optional<std::string> browserPage(std::string_view title);
// What a player's title or a file path names: without the player, the folders and the extension.
std::optional<std::string> mediaName(std::string_view text);
// The course a lesson file belongs to: its nearest folder that is not a numbered unit.
std::optional<std::string> courseName(std::string_view path);
// The project file an After Effects title names ('… - D:\Work\intro.aep *' -> 'D:\Work\intro.aep').
std::optional<std::string> projectPath(std::string_view title);

}  // namespace lumora
