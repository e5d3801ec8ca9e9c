#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/linux/media_module.h"
#include "platform/media.h"
#include "util/identity.h"

// Audible applications from the sound server (PulseAudio, or PipeWire through its PulseAudio
// interface): every stream an application plays (a sink input) gets a small peak-detecting
// monitor stream, as a volume meter has, and the loudest peak since the last query is kept.

namespace lumora {
namespace {

// Peaks per second the server sends for each monitored stream; each is the loudest sample of
// its stretch, so a low rate loses no sound and keeps our wake-ups few.
constexpr uint32_t kPeakRate = 10;
// How long to wait before trying again to reach a sound server that is not (or no longer) there.
constexpr auto kReconnectDelay = std::chrono::seconds(10);

class PulseMeters final : public AudioMeterSource {
 public:
  PulseMeters() : loop_(pa_threaded_mainloop_new()) {
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~PulseMeters() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    dropContext();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  bool usable() const { return loop_ != nullptr; }

  std::vector<AudioStream> streams() override {
    std::vector<AudioStream> result;
    pa_threaded_mainloop_lock(loop_);
    connectIfDue();
    for (auto& [index, input] : inputs_) {
      if (input.pid != 0) result.push_back(AudioStream{input.pid, input.peak});
      input.peak = 0;
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
  }

 private:
  struct Input {
    uint32_t pid = 0;
    uint32_t sink = PA_INVALID_INDEX;
    pa_stream* monitor = nullptr;
    double peak = 0;
  };

  // All members below are touched only with the main loop's lock held: by the loop's own
  // thread in the callbacks, and by the caller of streams().

  void connectIfDue() {
    if (context_) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) return;
    }
    auto now = std::chrono::steady_clock::now();
    if (triedAt_ && now - *triedAt_ < kReconnectDelay) return;
    triedAt_ = now;
    dropContext();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kProductName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kAppId);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kProductName, props);
    pa_proplist_free(props);
    if (!context_) return;
    pa_context_set_state_callback(context_, &PulseMeters::onContextState, this);
    pa_context_set_subscribe_callback(context_, &PulseMeters::onEvent, this);
    // Never start a sound server of our own: no server means no sound to measure.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) dropContext();
  }

  void dropContext() {
    for (auto& [index, input] : inputs_) closeMonitor(input);
    inputs_.clear();
    monitors_.clear();
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  static void closeMonitor(Input& input) {
    if (!input.monitor) return;
    pa_stream_set_read_callback(input.monitor, nullptr, nullptr);
    pa_stream_disconnect(input.monitor);
    pa_stream_unref(input.monitor);
    input.monitor = nullptr;
  }

  static void unrefOperation(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
  }

  static void onContextState(pa_context* context, void* self) {
    auto* meters = static_cast<PulseMeters*>(self);
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
    unrefOperation(pa_context_subscribe(
        context,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT),
        nullptr, nullptr));
    unrefOperation(pa_context_get_sink_info_list(context, &PulseMeters::onSink, meters));
    unrefOperation(pa_context_get_sink_input_info_list(context, &PulseMeters::onSinkInput, meters));
  }

  static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self) {
    auto* meters = static_cast<PulseMeters*>(self);
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        meters->monitors_.erase(index);
      } else {
        unrefOperation(pa_context_get_sink_info_by_index(context, index, &PulseMeters::onSink, meters));
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = meters->inputs_.find(index);
        if (it != meters->inputs_.end()) {
          closeMonitor(it->second);
          meters->inputs_.erase(it);
        }
      } else {
        unrefOperation(pa_context_get_sink_input_info(context, index, &PulseMeters::onSinkInput, meters));
      }
    }
  }

  static void onSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    if (eol || !info) return;
    auto* meters = static_cast<PulseMeters*>(self);
    meters->monitors_[info->index] = info->monitor_source;
    // Streams that arrived before their sink was known are measured now.
    for (auto& [index, input] : meters->inputs_) {
      if (input.sink == info->index && !input.monitor) meters->openMonitor(index, input);
    }
  }

  static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    if (eol || !info) return;
    auto* meters = static_cast<PulseMeters*>(self);
    Input& input = meters->inputs_[info->index];
    input.pid = 0;
    if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
      std::from_chars(pid, pid + std::strlen(pid), input.pid);
    }
    if (input.monitor && input.sink == info->sink) return;
    // A stream moved to another sink is measured on that sink's monitor.
    closeMonitor(input);
    input.sink = info->sink;
    meters->openMonitor(info->index, input);
  }

  void openMonitor(uint32_t index, Input& input) {
    auto monitor = monitors_.find(input.sink);
    if (monitor == monitors_.end() || monitor->second == PA_INVALID_INDEX) return;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kPeakRate, 1};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kAppId);
    pa_stream* stream = pa_stream_new_with_proplist(context_, "Peak meter", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!stream) return;
    if (pa_stream_set_monitor_stream(stream, index) < 0) {
      pa_stream_unref(stream);
      return;
    }
    pa_stream_set_read_callback(stream, &PulseMeters::onPeak, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = sizeof(float);
    std::string source = std::to_string(monitor->second);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return;
    }
    input.monitor = stream;
  }

  static void onPeak(pa_stream* stream, size_t, void* self) {
    auto* meters = static_cast<PulseMeters*>(self);
    const void* data = nullptr;
    size_t size = 0;
    if (pa_stream_peek(stream, &data, &size) < 0) return;
    // A hole in the stream (no data, yet a size) is dropped like data.
    if (data) {
      float loudest = 0;
      const auto* samples = static_cast<const float*>(data);
      for (size_t i = 0; i < size / sizeof(float); ++i) loudest = std::max(loudest, std::fabs(samples[i]));
      uint32_t index = pa_stream_get_monitor_stream(stream);
      auto it = meters->inputs_.find(index);
      if (it != meters->inputs_.end())
        it->second.peak = std::max(it->second.peak, static_cast<double>(loudest));
    }
    if (size > 0) pa_stream_drop(stream);
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> triedAt_;
  std::map<uint32_t, Input> inputs_;       // by sink input index
  std::map<uint32_t, uint32_t> monitors_;  // sink index -> its monitor source index
};

std::unique_ptr<AudioMeterSource> openPulseMeters() {
  auto meters = std::make_unique<PulseMeters>();
  if (!meters->usable()) return nullptr;
  return meters;
}

const MediaModuleApi api = {openPulseMeters};

}  // namespace
}  // namespace lumora

extern "C" __attribute__((visibility("default"))) const lumora::MediaModuleApi* lumora_media_module_api() {
  return &lumora::api;
}
