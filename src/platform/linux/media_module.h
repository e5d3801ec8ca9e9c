#pragma once

// The audio meters are a module of their own ("lumora-pulse.so", with the sound server's client
// library), loaded by the first query; see program_module.h.

#include <memory>

#include "platform/media.h"

namespace lumora {

struct MediaModuleApi {
  // Meters on the sound server; null when the client library cannot run at all.
  std::unique_ptr<AudioMeterSource> (*openAudioMeters)();
};

}  // namespace lumora

// The module's one exported symbol.
extern "C" const lumora::MediaModuleApi* lumora_media_module_api();
