#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// One media session that a player publishes to the system's media controls.
struct MediaSession {
  // Everything that names the application, in one text; the matching looks for an executable's
  // stem in its lower case.
  std::string identity{};
  bool playing = false;
  std::optional<std::string> title{};  // what is playing, when the player tells
  std::optional<std::string> file{};   // the local file it plays, when the player tells
};

// One stream of sound an application sends to the output, with the highest level heard on it
// since the previous query (0 to 1).
struct AudioStream {
  uint32_t pid = 0;
  double peak = 0;
};

// One file in a player's history of opened files.
struct PlayerHistoryEntry {
  std::string lastOpened;  // a text whose byte order is the order of opening
  std::string fileName;
};

// The media sessions of the user's desktop session.
class MediaSessionSource {
 public:
  virtual ~MediaSessionSource() = default;
  // The current sessions; empty when they cannot be listed.
  virtual std::vector<MediaSession> sessions() = 0;
};

// The sound the applications are making.
class AudioMeterSource {
 public:
  virtual ~AudioMeterSource() = default;
  // The applications' output streams with their peak levels; empty without a sound server.
  virtual std::vector<AudioStream> streams() = 0;
};

// The system's media sessions; nothing when the platform has no such service at all.
std::unique_ptr<MediaSessionSource> openMediaSessions();
// The system's audio meters; nothing when the platform has no way to read them.
std::unique_ptr<AudioMeterSource> openAudioMeters();
// The history of the one player family that keeps one (entries whose both values could be
// read); empty where there is none.
std::vector<PlayerHistoryEntry> readPlayerHistory();

}  // namespace lumora
