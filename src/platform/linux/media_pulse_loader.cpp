// openAudioMeters in the program. The collector asks the meters only while it records, so the
// sound server's module is loaded, and its thread started, by the first question rather than
// when the collector starts. Without the module nothing is ever audible.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/media_module.h"
#include "platform/linux/program_module.h"
#include "platform/media.h"

namespace lumora {
namespace {

constexpr char kModuleFile[] = "lumora-pulse.so";

class DeferredAudioMeters final : public AudioMeterSource {
 public:
  std::vector<AudioStream> streams() override {
    std::call_once(opened_, [this] {
      auto entry = reinterpret_cast<const MediaModuleApi* (*)()>(
          loadModuleEntry(kModuleFile, "lumora_media_module_api"));
      if (entry != nullptr) meters_ = entry()->openAudioMeters();
    });
    return meters_ ? meters_->streams() : std::vector<AudioStream>{};
  }

 private:
  std::once_flag opened_;
  std::unique_ptr<AudioMeterSource> meters_;
};

}  // namespace

std::unique_ptr<AudioMeterSource> openAudioMeters() { return std::make_unique<DeferredAudioMeters>(); }

}  // namespace lumora
