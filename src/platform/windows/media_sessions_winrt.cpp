// The media sessions of the desktop through the system's media session manager, reached over the
// Windows Runtime ABI. The manager is another process's service and its asynchronous answers may
// be slow, so every call runs on a thread of its own and the collector waits a bounded time.

#include <windows.h>

#include <asyncinfo.h>
#include <roapi.h>
#include <winstring.h>

#include <chrono>
#include <thread>

#include "platform/call_worker.h"
#include "platform/media.h"
#include "platform/windows/com.h"
#include "platform/windows/media_control_abi.h"
#include "platform/windows/media_session_mapping.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using namespace win32::media_control;
using win32::ComPtr;

// How long the collector waits for the whole list of sessions, and one session for its media
// properties within it.
constexpr auto kSessionsLimit = 1500ms;
constexpr auto kPropertiesLimit = 500ms;
// How long obtaining the manager may take at the start of the collector's thread.
constexpr auto kManagerLimit = 5000ms;

// Owns an HSTRING that a call handed out.
class UniqueHstring {
 public:
  UniqueHstring() = default;
  UniqueHstring(const UniqueHstring&) = delete;
  UniqueHstring& operator=(const UniqueHstring&) = delete;
  ~UniqueHstring() { ::WindowsDeleteString(text_); }
  HSTRING* receive() {
    ::WindowsDeleteString(text_);
    text_ = nullptr;
    return &text_;
  }
  std::wstring_view view() const {
    UINT32 length = 0;
    const wchar_t* raw = ::WindowsGetStringRawBuffer(text_, &length);
    return raw ? std::wstring_view(raw, length) : std::wstring_view();
  }

 private:
  HSTRING text_ = nullptr;
};

// The result of an asynchronous operation once it has completed within `limit`; nothing when it
// failed, was cancelled or took longer (it is then cancelled). The operation's own completion
// handler would need the parameterised interface's id; its status answers the same question.
template <typename Result>
ComPtr<Result> awaitResult(IAsyncOperation<Result>* operation, std::chrono::milliseconds limit) {
  ComPtr<Result> result;
  if (!operation) return result;
  ComPtr<IAsyncInfo> info;
  if (FAILED(operation->QueryInterface(__uuidof(IAsyncInfo), info.receiveVoid())) || !info) return result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  AsyncStatus status = Started;
  while (SUCCEEDED(info->get_Status(&status)) && status == Started) {
    if (std::chrono::steady_clock::now() >= deadline) {
      info->Cancel();
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  if (status == Completed) operation->GetResults(result.receive());
  info->Close();
  return result;
}

std::optional<std::wstring> sessionTitle(IGlobalSystemMediaTransportControlsSession* session) {
  ComPtr<IAsyncOperation<IGlobalSystemMediaTransportControlsSessionMediaProperties>> request;
  if (FAILED(session->TryGetMediaPropertiesAsync(request.receive()))) return std::nullopt;
  ComPtr<IGlobalSystemMediaTransportControlsSessionMediaProperties> properties =
      awaitResult(request.get(), kPropertiesLimit);
  UniqueHstring title;
  if (!properties || FAILED(properties->get_Title(title.receive()))) return std::nullopt;
  return std::wstring(title.view());
}

std::optional<PlaybackStatus> playbackStatus(IGlobalSystemMediaTransportControlsSession* session) {
  ComPtr<IGlobalSystemMediaTransportControlsSessionPlaybackInfo> info;
  PlaybackStatus status = PlaybackStatus::kClosed;
  if (FAILED(session->GetPlaybackInfo(info.receive())) || !info ||
      FAILED(info->get_PlaybackStatus(&status))) {
    return std::nullopt;
  }
  return status;
}

// What the worker thread owns: its apartment and the manager.
struct ManagerSide {
  bool apartment = false;
  ComPtr<IGlobalSystemMediaTransportControlsSessionManager> manager;
};

bool openManager(ManagerSide& side) {
  HSTRING_HEADER header;
  HSTRING name = nullptr;
  if (FAILED(::WindowsCreateStringReference(
          kSessionManagerClass, static_cast<UINT32>(wcslen(kSessionManagerClass)), &header, &name))) {
    return false;
  }
  ComPtr<IGlobalSystemMediaTransportControlsSessionManagerStatics> statics;
  if (FAILED(::RoGetActivationFactory(name, IGlobalSystemMediaTransportControlsSessionManagerStatics::iid,
                                      statics.receiveVoid())) ||
      !statics) {
    return false;
  }
  ComPtr<IAsyncOperation<IGlobalSystemMediaTransportControlsSessionManager>> request;
  if (FAILED(statics->RequestAsync(request.receive()))) return false;
  side.manager = awaitResult(request.get(), kManagerLimit);
  return static_cast<bool>(side.manager);
}

std::vector<MediaSession> listSessions(IGlobalSystemMediaTransportControlsSessionManager* manager) {
  std::vector<MediaSession> sessions;
  ComPtr<IVectorView<IGlobalSystemMediaTransportControlsSession>> list;
  UINT32 count = 0;
  if (FAILED(manager->GetSessions(list.receive())) || !list || FAILED(list->get_Size(&count)))
    return sessions;
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<IGlobalSystemMediaTransportControlsSession> session;
    if (FAILED(list->GetAt(i, session.receive())) || !session) continue;
    UniqueHstring identity;
    if (FAILED(session->get_SourceAppUserModelId(identity.receive()))) continue;
    sessions.push_back(
        win32::mediaSessionOf(identity.view(), playbackStatus(session.get()), sessionTitle(session.get())));
  }
  return sessions;
}

class WinRtSessions final : public MediaSessionSource {
 public:
  WinRtSessions()
      : worker_([side = &side_] { side->apartment = SUCCEEDED(::RoInitialize(RO_INIT_MULTITHREADED)); },
                [side = &side_] {
                  side->manager.reset();
                  if (side->apartment) ::RoUninitialize();
                }) {}

  bool open() {
    return worker_
        .call<bool>([side = &side_] { return side->apartment && openManager(*side); }, kManagerLimit)
        .value_or(false);
  }

  std::vector<MediaSession> sessions() override {
    return worker_
        .call<std::vector<MediaSession>>([side = &side_] { return listSessions(side->manager.get()); },
                                         kSessionsLimit)
        .value_or(std::vector<MediaSession>{});
  }

 private:
  ManagerSide side_;
  CallWorker worker_;  // last: it ends before side_ goes
};

}  // namespace

std::unique_ptr<MediaSessionSource> openMediaSessions() {
  auto sessions = std::make_unique<WinRtSessions>();
  if (!sessions->open()) return nullptr;
  return sessions;
}

}  // namespace lumora
