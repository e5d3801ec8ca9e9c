#include "collect/media_detection.h"

#include "platform/processes.h"
#include "platform/text.h"
#include "util/text.h"

namespace lumora {

MediaState openMediaState() {
  MediaState media;
  media.sessions = openMediaSessions();
  media.audio = openAudioMeters();
  media.processName = processImageName;
  media.playerHistory = readPlayerHistory;
  return media;
}

std::string executableStem(std::string_view name) { return toLowerUnicode(withoutExeSuffix(name)); }

namespace {

const std::vector<MediaSession>& sessionsAt(MediaState& media, int64_t nowMs) {
  if (!media.sessionsRead || media.sessionsRead->atMs != nowMs)
    media.sessionsRead = MediaState::SessionsRead{nowMs, media.sessions->sessions()};
  return media.sessionsRead->sessions;
}

}  // namespace

bool isPlaying(MediaState& media, std::string_view app, int64_t nowMs) {
  return playingSeenMs(media, app, nowMs).has_value();
}

std::optional<int64_t> playingSeenMs(MediaState& media, std::string_view app, int64_t nowMs) {
  std::string stem = executableStem(app);
  if (media.sessions && !stem.empty()) {
    for (const MediaSession& session : sessionsAt(media, nowMs)) {
      if (session.playing && toLowerUnicode(session.identity).find(stem) != std::string::npos) return nowMs;
    }
  }
  if (media.audio) {
    for (const AudioStream& stream : media.audio->streams()) {
      if (!(stream.peak > kAudibleThreshold)) continue;
      std::optional<std::string> name = media.processName ? media.processName(stream.pid) : std::nullopt;
      if (name && equalsIgnoringAsciiCase(*name, app)) {
        media.lastAudible = MediaState::Heard{std::string(app), nowMs};
        return nowMs;
      }
    }
  }
  if (media.lastAudible && equalsIgnoringAsciiCase(media.lastAudible->app, app) &&
      nowMs - media.lastAudible->atMs <= kAudibleHoldMs) {
    return media.lastAudible->atMs;
  }
  return std::nullopt;
}

namespace {

// Whether a session belongs to the player of stem `stem`. The system's own players publish
// their sessions under the names of their packages rather than of their executables.
bool sessionOfPlayer(std::string_view identity, std::string_view stem) {
  std::string lower = toLowerUnicode(identity);
  if (lower.find(stem) != std::string::npos) return true;
  if (stem == "video.ui") return lower.find("zunevideo") != std::string::npos;
  if (stem == "microsoft.media.player") {
    return lower.find("zunemusic") != std::string::npos || lower.find("mediaplayer") != std::string::npos;
  }
  return false;
}

}  // namespace

std::optional<std::string> sessionMediaTitle(MediaState& media, std::string_view app, int64_t nowMs) {
  std::string stem = executableStem(app);
  if (media.sessions && !stem.empty()) {
    for (const MediaSession& session : sessionsAt(media, nowMs)) {
      if (!sessionOfPlayer(session.identity, stem) || !session.title) continue;
      std::string_view title = trimWhiteSpace(*session.title);
      if (!title.empty()) return std::string(title);
    }
  }
  return playedFile(media, app, nowMs);
}

std::optional<std::string> playedFile(MediaState& media, std::string_view app, int64_t nowMs) {
  if (std::optional<std::string> file = playerHistoryFile(media, app, nowMs)) return file;
  std::string stem = executableStem(app);
  if (!media.sessions || stem.empty()) return std::nullopt;
  for (const MediaSession& session : sessionsAt(media, nowMs)) {
    if (sessionOfPlayer(session.identity, stem) && session.file) return session.file;
  }
  return std::nullopt;
}

std::optional<std::string> playerHistoryFile(MediaState& media, std::string_view app, int64_t nowMs) {
  std::string lower = asciiLower(app);
  if (lower.size() <= 5 || !lower.starts_with("mpc-hc")) return std::nullopt;
  if (media.historyCache && nowMs - media.historyCache->atMs <= 9999) return media.historyCache->file;
  std::optional<std::string> file;
  if (media.playerHistory) {
    const PlayerHistoryEntry* best = nullptr;
    std::vector<PlayerHistoryEntry> entries = media.playerHistory();
    // The first of equally recent entries wins, as the history lists them.
    for (const PlayerHistoryEntry& entry : entries) {
      if (!best || best->lastOpened < entry.lastOpened) best = &entry;
    }
    if (best) file = best->fileName;
  }
  media.historyCache = MediaState::HistoryRead{nowMs, file};
  return file;
}

}  // namespace lumora
