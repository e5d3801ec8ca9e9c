#pragma once

// The interfaces of Windows.Media.Control that the program reads, declared from the namespace's
// documented metadata (no mingw-w64 header declares them). Windows Runtime interfaces derive from
// IInspectable, whose three methods follow IUnknown's, so each interface's own methods start at
// slot 6; the order is the metadata's declaration order.

#include <windows.h>

#include <inspectable.h>
#include <winstring.h>

#include <cstdint>

namespace lumora::win32::media_control {

inline constexpr wchar_t kSessionManagerClass[] =
    L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";

// GlobalSystemMediaTransportControlsSessionPlaybackStatus.
enum class PlaybackStatus : int32_t {
  kClosed = 0,
  kOpened = 1,
  kChanging = 2,
  kStopped = 3,
  kPlaying = 4,
  kPaused = 5
};

// Windows.Foundation.IAsyncOperation<T> for a T of a runtime class, whose result is the class's
// default interface. Its IAsyncInfo is reached through QueryInterface.
template <typename Result>
struct IAsyncOperation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(void* handler) = 0;   // 6
  virtual HRESULT STDMETHODCALLTYPE get_Completed(void** handler) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE GetResults(Result** results) = 0;   // 8
};

// Windows.Foundation.Collections.IVectorView<T> for a T of a runtime class.
template <typename Element>
struct IVectorView : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, Element** item) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;               // 7
};

struct IGlobalSystemMediaTransportControlsSessionMediaProperties : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) = 0;  // 6
};

struct IGlobalSystemMediaTransportControlsSessionPlaybackInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Controls(IInspectable** value) = 0;         // 6
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(PlaybackStatus* value) = 0;  // 7
};

struct IGlobalSystemMediaTransportControlsSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING* value) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE TryGetMediaPropertiesAsync(
      IAsyncOperation<IGlobalSystemMediaTransportControlsSessionMediaProperties>** operation) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE GetTimelineProperties(IInspectable** result) = 0;               // 8
  virtual HRESULT STDMETHODCALLTYPE
  GetPlaybackInfo(IGlobalSystemMediaTransportControlsSessionPlaybackInfo** result) = 0;  // 9
};

struct IGlobalSystemMediaTransportControlsSessionManager : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE
  GetCurrentSession(IGlobalSystemMediaTransportControlsSession** result) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE
  GetSessions(IVectorView<IGlobalSystemMediaTransportControlsSession>** result) = 0;  // 7
};

// The class's static interface, which the activation factory answers to.
struct IGlobalSystemMediaTransportControlsSessionManagerStatics : IInspectable {
  static constexpr IID iid = {0x2050c4ee, 0x11a0, 0x57de, {0xae, 0xd7, 0xc9, 0x7c, 0x70, 0x33, 0x82, 0x45}};
  virtual HRESULT STDMETHODCALLTYPE
  RequestAsync(IAsyncOperation<IGlobalSystemMediaTransportControlsSessionManager>** operation) = 0;  // 6
};

}  // namespace lumora::win32::media_control
