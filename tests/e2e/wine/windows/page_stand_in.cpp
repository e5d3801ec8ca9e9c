// A stand-in for the WebView2 runtime's client library (EmbeddedBrowserWebView.dll), for Wine,
// which has no WebView2. Registered where Edge Update registers the runtime, it is what the
// program loads when its window opens: it makes the environment, controller and view through the
// same interfaces, and in place of a page it plays a user. Once the program navigates to its page
// it sends the page's calls named in LUMORA_TEST_PAGE_CALLS (command names, comma-separated, no
// arguments) through the program's message bridge, one after the other, and appends every
// message the program posts back to the file LUMORA_TEST_PAGE_LOG, one line each. The same file
// notes, as "controller closed" and "environment released", when the program lets the view go.

#include <windows.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/com.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/webview2_abi.h"

namespace {

using namespace lumora::win32;
using namespace lumora::win32::webview2;

std::wstring environmentText(const wchar_t* name) {
  wchar_t value[4096];
  DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

std::string narrow(const std::wstring& text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                        nullptr);
  return utf8;
}

wchar_t* taskCopy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// Work for later on the thread's message loop, as the runtime calls its handlers: never from
// inside the call that asked for them.
std::map<UINT_PTR, std::function<void()>>& laterWork() {
  static std::map<UINT_PTR, std::function<void()>> work;
  return work;
}

void CALLBACK runLater(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  auto found = laterWork().find(timer);
  if (found == laterWork().end()) return;
  std::function<void()> work = std::move(found->second);
  laterWork().erase(found);
  work();
}

void later(std::function<void()> work, UINT delayMs = 10) {
  UINT_PTR timer = ::SetTimer(nullptr, 0, delayMs, runLater);
  if (timer) laterWork()[timer] = std::move(work);
}

void note(const std::string& line) {
  std::wstring log = environmentText(L"LUMORA_TEST_PAGE_LOG");
  if (!log.empty()) std::ofstream(log.c_str(), std::ios::app) << line << '\n';
}

template <typename Interface>
void keep(ComPtr<Interface>& slot, Interface* given) {
  if (given) given->AddRef();
  slot.reset();
  *slot.receive() = given;
}

class Response final : public ComObject<ICoreWebView2WebResourceResponse> {};

class Settings final : public ComObject<ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* on) override { return yes(on); }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override { return S_OK; }

 private:
  static HRESULT yes(BOOL* on) {
    if (!on) return E_POINTER;
    *on = TRUE;
    return S_OK;
  }
};

class Message final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  Message(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return give(json_, json); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override { return E_INVALIDARG; }

 private:
  static HRESULT give(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = taskCopy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  std::wstring source_;
  std::wstring json_;
};

#define NOT_USED(signature) \
  HRESULT STDMETHODCALLTYPE signature override { return E_NOTIMPL; }

class View final : public ComObject<ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!settings) return E_POINTER;
    *settings = new (std::nothrow) Settings;
    return *settings ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = taskCopy(address_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    address_ = uri ? uri : L"";
    AddRef();
    later([this] {
      startPage();
      Release();
    });
    return S_OK;
  }
  NOT_USED(NavigateToString(LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                   EventToken* token) override {
    return issued(token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken) override { return S_OK; }
  NOT_USED(add_ContentLoading(void*, EventToken*))
  NOT_USED(remove_ContentLoading(EventToken))
  NOT_USED(add_SourceChanged(void*, EventToken*))
  NOT_USED(remove_SourceChanged(EventToken))
  NOT_USED(add_HistoryChanged(void*, EventToken*))
  NOT_USED(remove_HistoryChanged(EventToken))
  NOT_USED(add_NavigationCompleted(void*, EventToken*))
  NOT_USED(remove_NavigationCompleted(EventToken))
  NOT_USED(add_FrameNavigationStarting(void*, EventToken*))
  NOT_USED(remove_FrameNavigationStarting(EventToken))
  NOT_USED(add_FrameNavigationCompleted(void*, EventToken*))
  NOT_USED(remove_FrameNavigationCompleted(EventToken))
  NOT_USED(add_ScriptDialogOpening(void*, EventToken*))
  NOT_USED(remove_ScriptDialogOpening(EventToken))
  NOT_USED(add_PermissionRequested(void*, EventToken*))
  NOT_USED(remove_PermissionRequested(EventToken))
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventToken* token) override {
    return issued(token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script || !handler) return E_POINTER;
    handler->AddRef();
    later([handler] {
      handler->Invoke(S_OK, L"1");
      handler->Release();
    });
    return S_OK;
  }
  NOT_USED(RemoveScriptToExecuteOnDocumentCreated(LPCWSTR))
  // The program asks the page to finish what it holds back before it lets the view go; the page
  // says so in a message of its own once it has.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!script) return E_POINTER;
    const bool flush = std::wstring_view(script).find(L"lumoraFlush") != std::wstring_view::npos;
    if (flush) note("flush asked");
    if (handler) handler->AddRef();
    AddRef();
    later([this, handler, flush] {
      if (handler) {
        handler->Invoke(S_OK, L"true");
        handler->Release();
      }
      if (flush && receiver_) {
        ComPtr<ICoreWebView2WebMessageReceivedEventArgs> message;
        *message.receive() = new (std::nothrow) Message(address_, L"{\"lumoraFlushed\":true}");
        if (message) receiver_->Invoke(this, message.get());
      }
      Release();
    });
    return S_OK;
  }
  NOT_USED(CapturePreview(int, IStream*, void*))
  HRESULT STDMETHODCALLTYPE Reload() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    note(narrow(json ? json : L""));
    // The page makes its next call once the reply to the last one has come.
    AddRef();
    later([this] {
      sendNextCall();
      Release();
    });
    return S_OK;
  }
  NOT_USED(PostWebMessageAsString(LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventToken* token) override {
    keep(receiver_, handler);
    return issued(token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken) override {
    receiver_.reset();
    return S_OK;
  }
  NOT_USED(CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, void*))
  NOT_USED(get_BrowserProcessId(UINT32*))
  NOT_USED(get_CanGoBack(BOOL*))
  NOT_USED(get_CanGoForward(BOOL*))
  NOT_USED(GoBack())
  NOT_USED(GoForward())
  NOT_USED(GetDevToolsProtocolEventReceiver(LPCWSTR, void**))
  NOT_USED(Stop())
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                                                   EventToken* token) override {
    return issued(token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken) override { return S_OK; }
  NOT_USED(add_DocumentTitleChanged(void*, EventToken*))
  NOT_USED(remove_DocumentTitleChanged(EventToken))
  NOT_USED(get_DocumentTitle(LPWSTR*))
  NOT_USED(AddHostObjectToScript(LPCWSTR, VARIANT*))
  NOT_USED(RemoveHostObjectFromScript(LPCWSTR))
  NOT_USED(OpenDevToolsWindow())
  NOT_USED(add_ContainsFullScreenElementChanged(void*, EventToken*))
  NOT_USED(remove_ContainsFullScreenElementChanged(EventToken))
  NOT_USED(get_ContainsFullScreenElement(BOOL*))
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*,
                                                     EventToken* token) override {
    return issued(token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) override { return S_OK; }

 private:
  static HRESULT issued(EventToken* token) {
    if (!token) return E_POINTER;
    static int64_t next = 0;
    token->value = ++next;
    return S_OK;
  }

  void startPage() {
    std::wstringstream names(environmentText(L"LUMORA_TEST_PAGE_CALLS"));
    std::wstring name;
    while (std::getline(names, name, L',')) {
      if (!name.empty()) calls_.push_back(name);
    }
    sendNextCall();
  }

  void sendNextCall() {
    if (calls_.empty() || !receiver_) return;
    std::wstring json =
        L"{\"args\":{},\"id\":" + std::to_wstring(++lastId_) + L",\"name\":\"" + calls_.front() + L"\"}";
    calls_.pop_front();
    ComPtr<ICoreWebView2WebMessageReceivedEventArgs> message;
    *message.receive() = new (std::nothrow) Message(address_, json);
    if (message) receiver_->Invoke(this, message.get());
  }

  std::wstring address_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> receiver_;
  std::deque<std::wstring> calls_;
  int lastId_ = 0;
};

class Controller final : public ComObject<ICoreWebView2Controller2> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object &&
        (IsEqualIID(riid, ICoreWebView2Controller::iid) || IsEqualIID(riid, ICoreWebView2Controller2::iid))) {
      *object = static_cast<ICoreWebView2Controller*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject<ICoreWebView2Controller2>::QueryInterface(riid, object);
  }
  NOT_USED(get_IsVisible(BOOL*))
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  NOT_USED(get_Bounds(RECT*))
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    if (!zoom) return E_POINTER;
    *zoom = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    zoom_ = zoom;
    return S_OK;
  }
  NOT_USED(add_ZoomFactorChanged(void*, EventToken*))
  NOT_USED(remove_ZoomFactorChanged(EventToken))
  NOT_USED(SetBoundsAndZoomFactor(RECT, double))
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  NOT_USED(add_MoveFocusRequested(void*, EventToken*))
  NOT_USED(remove_MoveFocusRequested(EventToken))
  NOT_USED(add_GotFocus(void*, EventToken*))
  NOT_USED(remove_GotFocus(EventToken))
  NOT_USED(add_LostFocus(void*, EventToken*))
  NOT_USED(remove_LostFocus(EventToken))
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                      EventToken* token) override {
    if (!token) return E_POINTER;
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken) override { return S_OK; }
  NOT_USED(get_ParentWindow(HWND*))
  NOT_USED(put_ParentWindow(HWND))
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    view_.reset();
    note("controller closed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!view) return E_POINTER;
    *view = view_.get();
    if (*view) (*view)->AddRef();
    return *view ? S_OK : E_FAIL;
  }
  NOT_USED(get_DefaultBackgroundColor(Color*))
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color) override { return S_OK; }

  Controller() { *view_.receive() = new (std::nothrow) View; }

 private:
  ComPtr<ICoreWebView2> view_;
  double zoom_ = 1.0;
};

class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  ~Environment() override { note("environment released"); }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!parent || !handler) return E_INVALIDARG;
    handler->AddRef();
    later([handler] {
      ComPtr<ICoreWebView2Controller> controller;
      *controller.receive() = new (std::nothrow) Controller;
      handler->Invoke(controller ? S_OK : E_OUTOFMEMORY, controller.get());
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = new (std::nothrow) Response;
    return *response ? S_OK : E_OUTOFMEMORY;
  }
  NOT_USED(get_BrowserVersionString(LPWSTR*))
  NOT_USED(add_NewBrowserVersionAvailable(void*, EventToken*))
  NOT_USED(remove_NewBrowserVersionAvailable(EventToken))
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, LPCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  handler->AddRef();
  later([handler] {
    ComPtr<ICoreWebView2Environment> environment;
    *environment.receive() = new (std::nothrow) Environment;
    handler->Invoke(environment ? S_OK : E_OUTOFMEMORY, environment.get());
    handler->Release();
  });
  return S_OK;
}
