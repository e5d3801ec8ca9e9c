#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media.h"

namespace lumora {

// The media signals the collector keeps for its whole life: where they come from, and what the
// earlier ticks learned. Owned by the collector thread; every operation below runs on it.
struct MediaState {
  // Absent sources switch their step off, as a service that could not be reached at start does.
  std::unique_ptr<MediaSessionSource> sessions;
  std::unique_ptr<AudioMeterSource> audio;
  // The executable name of a process, and the player history; replaceable for tests.
  std::function<std::optional<std::string>(uint32_t pid)> processName;
  std::function<std::vector<PlayerHistoryEntry>()> playerHistory;

  // The latest application heard, and when.
  struct Heard {
    std::string app;
    int64_t atMs = 0;
  };
  std::optional<Heard> lastAudible;

  // The sessions as the last tick read them: a tick asks whether the application in front plays
  // and, for a player, what it plays, and the players are asked once for both.
  struct SessionsRead {
    int64_t atMs = 0;
    std::vector<MediaSession> sessions;
  };
  std::optional<SessionsRead> sessionsRead;

  // The last read of the player history and its result (nothing is a result too).
  struct HistoryRead {
    int64_t atMs = 0;
    std::optional<std::string> file;
  };
  std::optional<HistoryRead> historyCache;
};

// The media state over this system's real services.
MediaState openMediaState();

// A sound quieter than this, or exactly this loud, is silence.
inline constexpr double kAudibleThreshold = 0.001;
// How long an application that stopped making sound still counts as playing.
inline constexpr int64_t kAudibleHoldMs = 15000;

// The executable name without its trailing ".exe", in lower case ("Vlc.exe" -> "vlc").
std::string executableStem(std::string_view name);

// True when a session of the application plays, when it is heard now, or when it was heard at
// most 15000 ms ago. Updates lastAudible.
bool isPlaying(MediaState& media, std::string_view app, int64_t nowMs);
// The same test, answered with the moment the application was last seen playing: `nowMs` when a
// session plays or it is heard now, the moment it was last heard while the hold lasts, nothing
// when it does not count as playing.
std::optional<int64_t> playingSeenMs(MediaState& media, std::string_view app, int64_t nowMs);

// The title a media player publishes for what it plays, else the file it plays (playedFile).
std::optional<std::string> sessionMediaTitle(MediaState& media, std::string_view app, int64_t nowMs);

// The file a media player plays: the one an MPC-HC player opened last (playerHistoryFile), else
// the local file that the player's media session names.
std::optional<std::string> playedFile(MediaState& media, std::string_view app, int64_t nowMs);

// The file an MPC-HC player opened last; read from its history at most once in 10 seconds.
std::optional<std::string> playerHistoryFile(MediaState& media, std::string_view app, int64_t nowMs);

}  // namespace lumora
