#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumora {

// What was learned of a browser window's private mode, when the browser's own report did not
// describe the window.
enum class PrivacyCheck {
  kNotAsked,
  kRead,        // the window's tree (or its title) told
  kUnreadable,  // nothing told: the browser shows no accessibility tree yet
};

// One observation of the collector: what was in front at one tick. A sample that must not be
// recorded (the user's exclusions, private windows, adult content) has `app` and `title` empty.
struct Sample {
  int64_t atMs = 0;
  uint32_t pid = 0;                       // 0 when no window is in front
  std::string app;                        // executable file name; empty when unknown or dropped
  std::string title;                      // the window's title
  uint32_t idleMs = 0;                    // since the last keyboard or mouse input
  bool media = false;                     // the application in front is playing media
  int64_t mediaSeenMs = 0;                // when it was last seen playing; `media` holds a while after
  std::optional<std::string> mediaTitle;  // what a player plays, when its title does not say
  std::optional<std::string> mediaFile;   // the file a player opened last
  std::optional<std::string> site;        // of the browser tab, from the extension or the address bar
  std::optional<std::string> channel;     // video channel of the browser tab
  bool youtubeWithoutVideo = false;       // the address bar shows the video site but no video
  PrivacyCheck privacy = PrivacyCheck::kNotAsked;
};

}  // namespace lumora
