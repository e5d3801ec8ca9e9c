// The main window: a top-level window whose whole client area is a WebView2 view of the built-in
// page. The page is served from the program's resources under an origin of its own, talks to the
// program only through messages, and never leaves that origin.

#include <windows.h>

#include <dwmapi.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/log.h"
#include "platform/open_url.h"
#include "platform/page_bridge.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/page_window.h"
#include "platform/windows/shell_runtime.h"
#include "platform/windows/webview2_abi.h"
#include "platform/windows/win32.h"
#include "util/identity.h"
#include "util/path.h"

namespace lumora {
namespace win32 {
namespace {

using namespace webview2;

constexpr wchar_t kWindowClass[] = L"app.lumora.desktop.main";
constexpr wchar_t kWindowIcon[] = L"LUMORA";
// Logical pixels, scaled to the display's DPI.
constexpr int kWidth = 1040;
constexpr int kHeight = 760;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 480;
// The page's own background, shown before the page has drawn anything.
constexpr Color kBackground = {255, 0, 0, 0};
// DWMWA_USE_IMMERSIVE_DARK_MODE: the title bar in the dark scheme of the page.
constexpr DWORD kDarkTitleBar = 20;
constexpr DWORD kDarkTitleBarBefore20H1 = 19;

struct PageWindow {
  HWND window = nullptr;
  PageWindowServices services;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // Where the user last left the window, for the next one; empty before the first close.
  std::optional<WINDOWPLACEMENT> placement;
  // The user has been told why the window does not open; once is enough while the program runs.
  bool explained = false;
  // Closed and hidden, the window waits for its page to finish what it holds back (a deletion
  // waiting for its undo) before the view goes.
  bool releasing = false;
  // The zoom the user chose (Ctrl+plus, Ctrl+minus, Ctrl+0), kept while the program runs.
  double zoom = 1.0;
  // Counts the views made, so that a reply that comes after its view went is not given to the
  // next one.
  uint64_t views = 0;
};

// How long a closed window waits for its page before it lets the view go regardless.
constexpr UINT kFlushLimitMs = 3000;
constexpr UINT_PTR kReleaseTimer = 1;
// Posted to the window when the page has finished (or cannot): the view goes, outside the view's
// own callbacks.
constexpr UINT kReleaseMessage = WM_APP + 10;
// The page finishes what it holds back when it is told the window goes, and says when it is done.
constexpr wchar_t kFlushScript[] =
    L"(async () => { try { if (window.lumoraFlush) await window.lumoraFlush(); } finally { "
    L"window.chrome.webview.postMessage({lumoraFlushed: true}); } })(); true";
constexpr wchar_t kFlushedMessage[] = L"{\"lumoraFlushed\":true}";

// Never destroyed: releasing the view's objects while the process exits, after COM and the
// runtime's libraries may already be going, could crash the exit that stores the last segment.
PageWindow& page() {
  static PageWindow* instance = new PageWindow;
  return *instance;
}

std::string takeTaskString(LPWSTR text) {
  if (!text) return "";
  std::string utf8 = utf8FromWide(text);
  ::CoTaskMemFree(text);
  return utf8;
}

int scaled(int logical, UINT dpi) {
  return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

void fitViewToWindow() {
  PageWindow& p = page();
  if (!p.controller || !p.window) return;
  RECT client{};
  ::GetClientRect(p.window, &client);
  p.controller->put_Bounds(client);
}

// Ends the window without ending the program: its web view could not start or has gone.
void dropWindow() {
  PageWindow& p = page();
  p.releasing = false;
  if (p.window) ::KillTimer(p.window, kReleaseTimer);
  if (p.controller) p.controller->Close();
  p.view.reset();
  p.controller.reset();
  p.environment.reset();
  if (p.window) ::DestroyWindow(p.window);
  p.window = nullptr;
}

// The hidden window lets its view, the view's environment and itself go.
void releaseHidden() {
  PageWindow& p = page();
  if (!p.releasing) return;
  p.releasing = false;
  if (p.window) ::KillTimer(p.window, kReleaseTimer);
  dropWindow();
  writeLog("window: closed; the web view is released until the window is shown again");
}

// Tells the user, the first time only: every later show would otherwise interrupt them again.
void explainOnce(WindowTrouble trouble) {
  PageWindow& p = page();
  if (p.explained) return;
  p.explained = true;
  if (p.services.explain) p.services.explain(trouble, p.services);
}

void failToStart(const std::string& why) {
  writeLog("window: the web view could not start: " + why);
  dropWindow();
  explainOnce(WindowTrouble::kRuntimeFailed);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  PageWindow& p = page();
  switch (message) {
    case WM_SIZE:
      fitViewToWindow();
      return 0;
    case WM_MOVE:
      if (p.controller) p.controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (p.controller) p.controller->MoveFocus(kMoveFocusProgrammatic);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      const UINT dpi = ::GetDpiForWindow(window);
      RECT minimum = {0, 0, scaled(kMinWidth, dpi), scaled(kMinHeight, dpi)};
      ::AdjustWindowRectExForDpi(&minimum, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
      limits->ptMinTrackSize = {minimum.right - minimum.left, minimum.bottom - minimum.top};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // The program lives in the tray: closing the window hides it, and recording goes on. Only
      // the tray's Quit and the end of the session end the program.
      hidePageWindow();
      return 0;
    case WM_TIMER:
      if (wParam == kReleaseTimer) releaseHidden();
      return 0;
    case kReleaseMessage:
      releaseHidden();
      return 0;
    case WM_DESTROY:
      if (p.window == window) p.window = nullptr;
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

Result<HWND> createHostWindow() {
  PageWindow& p = page();
  static bool registered = false;
  HINSTANCE instance = programInstance();
  if (!registered) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // Black from the first paint on, as the page is: no white flash while the view starts.
    windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    // The icon's own images at the display's sizes: its resource holds one for each.
    const UINT classDpi = ::GetDpiForSystem();
    windowClass.hIcon = static_cast<HICON>(::LoadImageW(instance, kWindowIcon, IMAGE_ICON,
                                                        ::GetSystemMetricsForDpi(SM_CXICON, classDpi),
                                                        ::GetSystemMetricsForDpi(SM_CYICON, classDpi), 0));
    windowClass.hIconSm = static_cast<HICON>(
        ::LoadImageW(instance, kWindowIcon, IMAGE_ICON, ::GetSystemMetricsForDpi(SM_CXSMICON, classDpi),
                     ::GetSystemMetricsForDpi(SM_CYSMICON, classDpi), 0));
    windowClass.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&windowClass)) return failure(lastErrorText("RegisterClassExW"));
    registered = true;
  }
  const UINT dpi = ::GetDpiForSystem();
  RECT frame = {0, 0, scaled(kWidth, dpi), scaled(kHeight, dpi)};
  ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  RECT work{};
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) work = {0, 0, width, height};
  width = std::min(width, static_cast<int>(work.right - work.left));
  height = std::min(height, static_cast<int>(work.bottom - work.top));
  const int x = work.left + (work.right - work.left - width) / 2;
  const int y = work.top + (work.bottom - work.top - height) / 2;
  const std::wstring title = wideFromUtf8(kProductName);
  HWND window = ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y,
                                  width, height, nullptr, nullptr, instance, nullptr);
  if (!window) return failure(lastErrorText("CreateWindowExW"));
  // Windows 10 before 20H1 knows the attribute under its earlier number; older systems know
  // neither and keep their light title bar.
  const BOOL dark = TRUE;
  if (FAILED(::DwmSetWindowAttribute(window, kDarkTitleBar, &dark, sizeof dark))) {
    ::DwmSetWindowAttribute(window, kDarkTitleBarBefore20H1, &dark, sizeof dark);
  }
  if (p.placement) {
    // Shown later by bringToFront, as a new window is; a minimized one comes back restored.
    WINDOWPLACEMENT placement = *p.placement;
    placement.showCmd = SW_HIDE;
    placement.flags = 0;
    ::SetWindowPlacement(window, &placement);
  }
  return window;
}

// The page's files, with the content security policy on every response.
HRESULT serveBuiltInFile(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
  PageWindow& p = page();
  if (!args || !p.environment) return S_OK;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.receive())) || !request) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(request->get_Uri(&uri))) return S_OK;
  std::optional<std::string> name = pageFileOf(kWebView2PageOrigin, takeTaskString(uri));
  std::string body = name ? builtInFile(*name) : std::string();
  const bool found = !body.empty();

  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(body.size(), 1));
  if (!memory) return S_OK;
  if (void* bytes = ::GlobalLock(memory)) {
    std::memcpy(bytes, body.data(), body.size());
    ::GlobalUnlock(memory);
  }
  ComPtr<IStream> stream;
  if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, stream.receive()))) {
    ::GlobalFree(memory);
    return S_OK;
  }
  ULARGE_INTEGER size;
  size.QuadPart = body.size();
  stream->SetSize(size);

  std::string headers =
      "Content-Type: " + std::string(found ? pageFileType(*name) : "text/plain; charset=utf-8") +
      "\r\nContent-Security-Policy: " + std::string(kPageContentSecurityPolicy) +
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff";
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(p.environment->CreateWebResourceResponse(
          stream.get(), found ? 200 : 404, found ? L"OK" : L"Not Found", wideFromUtf8(headers).c_str(),
          response.receive()))) {
    args->put_Response(response.get());
  }
  return S_OK;
}

// The reply to the page's call `id`, on the main thread, to the view that asked if it is still
// there: a long command answers from its worker, after the window may have gone.
void postReply(uint64_t view, int64_t id, const Result<Json>& outcome) {
  std::wstring reply = wideFromUtf8(bridgeReply(id, outcome));
  runOnMainThread([view, reply = std::move(reply)] {
    PageWindow& p = page();
    if (p.view && p.views == view) p.view->PostWebMessageAsJson(reply.c_str());
  });
}

// A message from the page: a command to run, whose reply settles the page's Promise when it is
// done. Messages from any other document (the view never shows one, but a page could be
// navigated) go unanswered.
HRESULT answerMessage(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!sender || !args) return S_OK;
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || !isPageAddress(kWebView2PageOrigin, takeTaskString(source)))
    return S_OK;
  LPWSTR json = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
  std::string text = takeTaskString(json);
  if (text == utf8FromWide(kFlushedMessage)) {
    if (page().releasing && page().window) ::PostMessageW(page().window, kReleaseMessage, 0, 0);
    return S_OK;
  }
  BridgeMessage message = parseBridgeMessage(text);
  if (!message.id) return S_OK;
  const uint64_t view = page().views;
  const int64_t id = *message.id;
  if (!message.call) {
    postReply(view, id, failure(message.error));
    return S_OK;
  }
  invokeCommand(message.call->name, message.call->args,
                [view, id](Result<Json> outcome) { postReply(view, id, outcome); });
  return S_OK;
}

// The page never leaves its origin; web addresses open in the user's browser instead.
HRESULT guardNavigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
  if (!args) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return S_OK;
  std::string address = takeTaskString(uri);
  switch (decideNavigation(kWebView2PageOrigin, address)) {
    case Navigation::kAllow:
      return S_OK;
    case Navigation::kOpenInBrowser:
      args->put_Cancel(TRUE);
      if (page().services.openInBrowser) page().services.openInBrowser(address);
      return S_OK;
    case Navigation::kRefuse:
      args->put_Cancel(TRUE);
      return S_OK;
  }
  return S_OK;
}

HRESULT refuseNewWindow(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (!args) return S_OK;
  args->put_Handled(TRUE);
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return S_OK;
  std::string address = takeTaskString(uri);
  if (decideNavigation(kWebView2PageOrigin, address) == Navigation::kOpenInBrowser &&
      page().services.openInBrowser) {
    page().services.openInBrowser(address);
  }
  return S_OK;
}

HRESULT onProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
  int kind = -1;
  if (args) args->get_ProcessFailedKind(&kind);
  if (kind == kBrowserProcessExited) {
    // Nothing of this view can be used any more; the next show starts a new one.
    writeLog("window: the web view's browser process ended");
    dropWindow();
  } else if (sender) {
    writeLog("window: the web view's page process failed; reloading");
    sender->Reload();
  }
  return S_OK;
}

// Keys of the window rather than of the page: Ctrl+W hides the window as closing it does, Ctrl+Q
// quits as the tray's Quit does. The view zooms on Ctrl+plus, Ctrl+minus and Ctrl+0 itself.
HRESULT onAcceleratorKey(ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  int kind = -1;
  UINT key = 0;
  if (!args || FAILED(args->get_KeyEventKind(&kind)) || kind != kKeyDown ||
      FAILED(args->get_VirtualKey(&key)))
    return S_OK;
  const bool control = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool other = (::GetKeyState(VK_SHIFT) & 0x8000) != 0 || (::GetKeyState(VK_MENU) & 0x8000) != 0;
  if (!control || other) return S_OK;
  // Letter keys have the virtual key of their Latin letter in every layout, Cyrillic ones too.
  if (key == 'W') {
    args->put_Handled(TRUE);
    if (page().window) ::PostMessageW(page().window, WM_CLOSE, 0, 0);
  } else if (key == 'Q') {
    args->put_Handled(TRUE);
    runOnMainThread([] { trayMenuChosen("quit"); });
  }
  return S_OK;
}

void configure(ICoreWebView2* view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.receive())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
  }
  EventToken token;
  view->add_WebResourceRequested(makeCallback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                              ICoreWebView2WebResourceRequestedEventArgs*>(serveBuiltInFile)
                                     .get(),
                                 &token);
  view->AddWebResourceRequestedFilter(wideFromUtf8(std::string(kWebView2PageOrigin) + "/*").c_str(),
                                      kWebResourceContextAll);
  view->add_WebMessageReceived(makeCallback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                            ICoreWebView2WebMessageReceivedEventArgs*>(answerMessage)
                                   .get(),
                               &token);
  view->add_NavigationStarting(makeCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                            ICoreWebView2NavigationStartingEventArgs*>(guardNavigation)
                                   .get(),
                               &token);
  view->add_NewWindowRequested(makeCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                            ICoreWebView2NewWindowRequestedEventArgs*>(refuseNewWindow)
                                   .get(),
                               &token);
  view->add_ProcessFailed(makeCallback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                       ICoreWebView2ProcessFailedEventArgs*>(onProcessFailed)
                              .get(),
                          &token);
}

HRESULT onController(HRESULT result, ICoreWebView2Controller* created) {
  PageWindow& p = page();
  if (FAILED(result) || !created) {
    failToStart(hresultText("creating the WebView2 controller", FAILED(result) ? result : E_POINTER));
    return S_OK;
  }
  if (!p.window) {
    created->Close();  // the window went while the view was being made
    return S_OK;
  }
  created->AddRef();
  *p.controller.receive() = created;
  ComPtr<ICoreWebView2Controller2> colored;
  if (SUCCEEDED(created->QueryInterface(ICoreWebView2Controller2::iid, colored.receiveVoid())) && colored) {
    colored->put_DefaultBackgroundColor(kBackground);
  }
  ++p.views;
  if (FAILED(created->get_CoreWebView2(p.view.receive())) || !p.view) {
    failToStart("the WebView2 controller has no view");
    return S_OK;
  }
  fitViewToWindow();
  if (p.zoom != 1.0) created->put_ZoomFactor(p.zoom);
  EventToken keys;
  created->add_AcceleratorKeyPressed(
      makeCallback<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                   ICoreWebView2AcceleratorKeyPressedEventArgs*>(onAcceleratorKey)
          .get(),
      &keys);
  configure(p.view.get());

  const std::wstring script = wideFromUtf8(builtInFile(kPageBridgeScript));
  if (script.empty()) {
    failToStart("the built-in file page_bridge.js is missing");
    return S_OK;
  }
  // The page is opened once its bridge is in place, so that its first call finds invoke().
  HRESULT added = p.view->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), makeCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                                   LPCWSTR>([](HRESULT done, LPCWSTR) {
                        PageWindow& p = page();
                        if (FAILED(done)) {
                          failToStart(hresultText("adding the page's bridge", done));
                        } else if (p.view) {
                          p.view->Navigate(wideFromUtf8(pageAddress(kWebView2PageOrigin)).c_str());
                        }
                        return S_OK;
                      }).get());
  if (FAILED(added)) failToStart(hresultText("AddScriptToExecuteOnDocumentCreated", added));
  return S_OK;
}

void onEnvironment(Result<ComPtr<ICoreWebView2Environment>> created) {
  PageWindow& p = page();
  if (!created) {
    failToStart(created.error());
    return;
  }
  p.environment = std::move(*created);
  if (!p.window) return;
  HRESULT started = p.environment->CreateCoreWebView2Controller(
      p.window, makeCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                             ICoreWebView2Controller*>(onController)
                    .get());
  if (FAILED(started)) failToStart(hresultText("CreateCoreWebView2Controller", started));
}

void bringToFront(HWND window) {
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::ShowWindow(window, SW_SHOW);
  ::SetForegroundWindow(window);
}

}  // namespace

// The choices of the runtime's loader for this program, read once.
const WebViewChoices& programWebViewChoices() {
  static const WebViewChoices choices = [] {
    std::optional<std::filesystem::path> program = executablePath();
    return webViewChoices(program ? program->filename().wstring() : std::wstring(L"Lumora.exe"),
                          program ? program->parent_path() : std::filesystem::path());
  }();
  return choices;
}

PageWindowServices programPageWindowServices() {
  const WebViewChoices& choices = programWebViewChoices();
  PageWindowServices services;
  services.findRuntime = [] { return chosenWebViewRuntime(programWebViewChoices()); };
  services.openInBrowser = [](std::string_view address) { lumora::openInBrowser(address); };
  // Later, from the event loop: start-up shows the window before it starts the collector, which
  // must not wait for the user to answer. The message box then runs a loop of its own, which
  // carries the shell's messages (the tray, work from other threads) meanwhile.
  services.explain = [](WindowTrouble trouble, const PageWindowServices& current) {
    runOnMainThread([trouble, current] { explainInMessageBox(trouble, current); });
  };
  // The web view's profile is a cache of this computer's: it stays out of the roaming profile.
  if (!choices.userDataFolder.empty()) {
    services.userDataFolder = choices.userDataFolder;
  } else if (std::optional<std::filesystem::path> root = userConfigRoot()) {
    services.userDataFolder = *root / pathFromUtf8(kAppId) / L"WebView2";
  }
  if (std::optional<std::filesystem::path> roaming = userDataRoot()) {
    services.formerUserDataFolder = *roaming / pathFromUtf8(kAppId) / L"WebView2";
  }
  services.language = wideFromUtf8(userLocaleName());
  services.browserArguments = choices.additionalArguments;
  return services;
}

void explainInMessageBox(WindowTrouble trouble, const PageWindowServices& services) {
  const bool russian = services.language.size() >= 2 &&
                       (services.language[0] == L'r' || services.language[0] == L'R') &&
                       (services.language[1] == L'u' || services.language[1] == L'U');
  std::string text;
  if (russian) {
    text = trouble == WindowTrouble::kNoRuntime
               ? "Для окна Lumora нужна среда Microsoft Edge WebView2 Runtime, а на этом компьютере она "
                 "не установлена."
               : "Окно Lumora не смогло запустить среду Microsoft Edge WebView2 Runtime. Переустановка "
                 "среды обычно помогает.";
    text +=
        "\n\nЗапись и значок в области уведомлений тем временем работают: меню значка включает и "
        "выключает запись.\n\nОткрыть страницу загрузки среды WebView2 Runtime?";
  } else {
    text =
        trouble == WindowTrouble::kNoRuntime
            ? "Lumora's window needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
              "computer."
            : "Lumora's window could not start the Microsoft Edge WebView2 Runtime. Installing the runtime "
              "again usually helps.";
    text +=
        "\n\nRecording and the icon in the notification area work meanwhile: the icon's menu switches "
        "recording on and off.\n\nOpen the download page of the WebView2 Runtime?";
  }
  const std::wstring title = wideFromUtf8(kProductName);
  const int answer = ::MessageBoxW(nullptr, wideFromUtf8(text).c_str(), title.c_str(),
                                   MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND);
  if (answer == IDYES && services.openInBrowser) services.openInBrowser(kRuntimeDownloadPage);
}

void hidePageWindow() {
  PageWindow& p = page();
  if (!p.window || p.releasing) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (::GetWindowPlacement(p.window, &placement)) p.placement = placement;
  if (p.controller) p.controller->get_ZoomFactor(&p.zoom);
  ::ShowWindow(p.window, SW_HIDE);
  p.releasing = true;
  // The page finishes first, for a few seconds at the most; a view that cannot run the script
  // (still starting, or gone) goes at once.
  if (p.view) {
    HRESULT asked = p.view->ExecuteScript(
        kFlushScript,
        makeCallback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>([](HRESULT done, LPCWSTR) {
          if (FAILED(done) && page().releasing && page().window)
            ::PostMessageW(page().window, kReleaseMessage, 0, 0);
          return S_OK;
        }).get());
    if (SUCCEEDED(asked) && ::SetTimer(p.window, kReleaseTimer, kFlushLimitMs, nullptr)) return;
  }
  releaseHidden();
}

bool showPageWindow(const PageWindowServices& services) {
  PageWindow& p = page();
  if (p.window) {
    // Shown again before its view went, the window keeps it.
    if (p.releasing) {
      p.releasing = false;
      ::KillTimer(p.window, kReleaseTimer);
    }
    bringToFront(p.window);
    return true;
  }
  p.services = services;
  std::optional<WebViewRuntime> runtime = services.findRuntime ? services.findRuntime() : std::nullopt;
  if (!runtime) {
    writeLog("window: no WebView2 runtime is installed");
    explainOnce(WindowTrouble::kNoRuntime);
    return false;
  }
  if (services.userDataFolder.empty()) {
    failToStart("the data directory is unknown");
    return false;
  }
  if (!services.formerUserDataFolder.empty() && services.formerUserDataFolder != services.userDataFolder) {
    std::error_code ignored;
    std::filesystem::remove_all(services.formerUserDataFolder, ignored);
  }
  // The window exists before the view is asked for, so that however soon the environment
  // arrives it finds a window to go into; it shows once the request is under way.
  Result<HWND> window = createHostWindow();
  if (!window) {
    failToStart(window.error());
    return false;
  }
  p.window = *window;
  Result<void> started = createWebViewEnvironment(*runtime, services.userDataFolder, services.language,
                                                  services.browserArguments, onEnvironment);
  if (!started) {
    failToStart(started.error());
    return false;
  }
  if (!p.window) return false;  // the environment failed at once
  bringToFront(p.window);
  return true;
}

HWND pageWindowHandle() { return page().window; }

}  // namespace win32

void showMainWindow() { win32::showPageWindow(win32::programPageWindowServices()); }

// The window can appear when a WebView2 runtime is installed; without one the tray still runs
// and showing the window tells the user what is missing.
Result<void> windowCanAppear() {
  if (win32::chosenWebViewRuntime(win32::programWebViewChoices())) return {};
  return failure("no WebView2 runtime is installed");
}

}  // namespace lumora
