#include "platform/media.h"

namespace lumora {

// The system's media sessions (the media session manager) and the audio meters of the default
// output device are not read yet on Windows; the collector then skips both steps, exactly as it
// does when either cannot be obtained at the start of its thread.
std::unique_ptr<MediaSessionSource> openMediaSessions() { return nullptr; }

std::unique_ptr<AudioMeterSource> openAudioMeters() { return nullptr; }

}  // namespace lumora
