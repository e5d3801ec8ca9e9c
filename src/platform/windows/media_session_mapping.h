#pragma once

// What one session of the media session manager says, as the collector reads it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/media.h"
#include "platform/windows/media_control_abi.h"
#include "platform/windows/win32.h"

namespace lumora::win32 {

// The session of application `identity` (its App User Model ID) with the status and title the
// manager reported; a status that could not be read counts as not playing, an empty title as
// none.
inline MediaSession mediaSessionOf(std::wstring_view identity,
                                   std::optional<media_control::PlaybackStatus> status,
                                   const std::optional<std::wstring>& title) {
  MediaSession session;
  session.identity = utf8FromWide(identity);
  session.playing = status == media_control::PlaybackStatus::kPlaying;
  if (title && !title->empty()) session.title = utf8FromWide(*title);
  return session;
}

}  // namespace lumora::win32
