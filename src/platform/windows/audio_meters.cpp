// The sound the applications make, through the audio sessions of every active output device (the
// default one, and a headset or a screen's speakers that are not) and each session's peak meter. The calls
// run on a thread of their own in the multithreaded apartment, so that the collector's thread needs no COM of
// its own and a stuck audio service costs it one time limit.

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <chrono>
#include <optional>

#include "platform/call_worker.h"
#include "platform/media.h"
#include "platform/windows/com.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using win32::ComPtr;

constexpr auto kMetersLimit = 1000ms;
constexpr auto kOpenLimit = 5000ms;

// IAudioMeterInformation, declared from the Core Audio documentation (mingw-w64 only names it).
struct AudioMeterInformation : IUnknown {
  static constexpr IID iid = {0xc02216f6, 0x8c67, 0x4b5b, {0x9d, 0x00, 0xd0, 0x08, 0xe7, 0x3e, 0x00, 0x64}};
  virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) = 0;                                 // 3
  virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* channelCount) = 0;               // 4
  virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 channelCount, float* peaks) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* hardwareSupportMask) = 0;          // 6
};

struct MeterSide {
  std::optional<win32::ComApartment> apartment;
  ComPtr<IMMDeviceEnumerator> enumerator;
};

// The output streams of one render device with their peaks, appended to `streams`; nothing when
// any step of reaching the device's sessions fails. A session whose process or meter cannot be
// read is left out.
void readDeviceStreams(IMMDevice* device, std::vector<AudioStream>& streams) {
  ComPtr<IAudioSessionManager2> manager;
  if (FAILED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.receiveVoid())) ||
      !manager) {
    return;
  }
  ComPtr<IAudioSessionEnumerator> sessions;
  int count = 0;
  if (FAILED(manager->GetSessionEnumerator(sessions.receive())) || !sessions ||
      FAILED(sessions->GetCount(&count))) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    ComPtr<IAudioSessionControl> control;
    if (FAILED(sessions->GetSession(i, control.receive())) || !control) continue;
    ComPtr<IAudioSessionControl2> identified;
    ComPtr<AudioMeterInformation> meter;
    DWORD pid = 0;
    float peak = 0;
    // GetProcessId succeeds with AUDCLNT_S_NO_SINGLE_PROCESS for a session of several processes,
    // naming the one that opened it.
    if (FAILED(control->QueryInterface(__uuidof(IAudioSessionControl2), identified.receiveVoid())) ||
        !identified || FAILED(identified->GetProcessId(&pid)) ||
        FAILED(control->QueryInterface(AudioMeterInformation::iid, meter.receiveVoid())) || !meter ||
        FAILED(meter->GetPeakValue(&peak))) {
      continue;
    }
    streams.push_back(AudioStream{static_cast<uint32_t>(pid), static_cast<double>(peak)});
  }
}

// The output streams of every active render device; a device that cannot be read adds nothing.
std::vector<AudioStream> readStreams(IMMDeviceEnumerator* enumerator) {
  std::vector<AudioStream> streams;
  ComPtr<IMMDeviceCollection> devices;
  UINT count = 0;
  if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.receive())) || !devices ||
      FAILED(devices->GetCount(&count))) {
    return streams;
  }
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (SUCCEEDED(devices->Item(i, device.receive())) && device) readDeviceStreams(device.get(), streams);
  }
  return streams;
}

class CoreAudioMeters final : public AudioMeterSource {
 public:
  CoreAudioMeters()
      : worker_([side = &side_] { side->apartment.emplace(COINIT_MULTITHREADED); },
                [side = &side_] {
                  side->enumerator.reset();
                  side->apartment.reset();
                }) {}

  bool open() {
    return worker_
        .call<bool>(
            [side = &side_] {
              return side->apartment && side->apartment->joined() &&
                     SUCCEEDED(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                                  __uuidof(IMMDeviceEnumerator),
                                                  side->enumerator.receiveVoid())) &&
                     side->enumerator;
            },
            kOpenLimit)
        .value_or(false);
  }

  std::vector<AudioStream> streams() override {
    return worker_
        .call<std::vector<AudioStream>>([side = &side_] { return readStreams(side->enumerator.get()); },
                                        kMetersLimit)
        .value_or(std::vector<AudioStream>{});
  }

 private:
  MeterSide side_;
  CallWorker worker_;  // last: it ends before side_ goes
};

}  // namespace

std::unique_ptr<AudioMeterSource> openAudioMeters() {
  auto meters = std::make_unique<CoreAudioMeters>();
  if (!meters->open()) return nullptr;
  return meters;
}

}  // namespace lumora
