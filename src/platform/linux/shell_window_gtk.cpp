// The main window: a GTK window holding a WebKitGTK view of the built-in page. Part of the
// toolkit module, loaded by the window process.

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "platform/linux/shell_gtk_module.h"
#include "platform/page_bridge.h"
#include "util/identity.h"

namespace lumora {

namespace {

constexpr char kScheme[] = "lumora";
constexpr int kWidth = 1040;
constexpr int kHeight = 760;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 480;

// How long a closing window waits for its page to finish what it holds back (a deletion waiting
// for its undo) before the web view goes anyway.
constexpr guint kFlushLimitMs = 3000;
// The page's zoom steps; Ctrl+0 returns to 1.
constexpr auto kZoomLevels =
    std::to_array<double>({0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0});

// The page finishes what it holds back when it is told the window goes, and says when it is done.
constexpr char kFlushScript[] = "if (window.lumoraFlush) await window.lumoraFlush(); return true;";

const GtkModuleHost* host = nullptr;
GtkWidget* window = nullptr;
WebKitWebContext* context = nullptr;
const RgbaImage* windowIcon = nullptr;
// The zoom the user chose. The program keeps it while it runs, across closing and opening the
// window, and gives it to each window process it starts.
double zoomLevel = 1.0;
// Set while a hidden window waits for its page before it is let go; cleared when it is shown
// again in the meantime.
bool releasing = false;
guint releaseTimer = 0;

void showWindow(const RgbaImage* icon);
void hideWindow();

WebKitWebView* webView() { return window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr; }

void freePixels(guchar* pixels, gpointer) noexcept { g_free(pixels); }

GdkPixbuf* pixbufFromRgba(const RgbaImage& image) {
  auto* pixels = static_cast<guchar*>(g_memdup2(image.pixels.data(), image.pixels.size()));
  return gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                  image.width * 4, freePixels, nullptr);
}

void finishWithError(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Serves the built-in page files at lumora://app/<name>; nothing else exists under the scheme.
void servePageFile(WebKitURISchemeRequest* request, gpointer) noexcept {
  std::optional<PageFile> file = host->pageFile(webkit_uri_scheme_request_get_uri(request));
  if (!file) return finishWithError(request, "unknown file");

  GBytes* data = g_bytes_new(file->bytes.data(), file->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, file->type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy is a view of a literal, so its data ends in a NUL.
  soup_message_headers_append(headers, "Content-Security-Policy", kPageContentSecurityPolicy.data());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// A call of invoke(name, args): the page's message goes to the program, and the call's Promise
// stays open until the program's reply comes, however long after; the window goes on meanwhile.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer) noexcept {
  // Only the built-in page may call commands; anything else the view might show is refused.
  const char* uri = window ? webkit_web_view_get_uri(webView()) : nullptr;
  if (!uri || host->navigation(uri) != Navigation::kAllow) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "invalid call");
    return TRUE;
  }
  char* chars = jsc_value_to_string(message);
  const std::string text = chars;
  g_free(chars);
  webkit_script_message_reply_ref(reply);
  auto* context = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)));
  host->invoke(text, [reply, context](const std::string& answer) {
    // The reply crosses to the web process as JSON text and is parsed there once: a reply built
    // as an object here would be copied across member by member.
    JSCValue* value = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  });
  return TRUE;
}

// The page never navigates away; links to the web open in the user's browser instead.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) noexcept {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (uri ? host->navigation(uri) : Navigation::kRefuse) {
    case Navigation::kAllow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case Navigation::kOpenInBrowser:
      g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
      break;
    case Navigation::kRefuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Closing the window hides it: the program lives in the tray and goes on recording.
gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer) noexcept {
  hideWindow();
  return TRUE;
}

void onDestroy(GtkWidget*, gpointer) noexcept { window = nullptr; }

// The automation client closes its browsing context as the user would close the window.
void onViewClose(WebKitWebView*, gpointer) noexcept { hideWindow(); }

// The automation client's browsing context is the one window there is.
WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer) noexcept {
  if (!window) showWindow(windowIcon);
  return webView();
}

// Lets the hidden window go with its web view, whose web process then ends; the context and its
// network process go too unless an automation session is bound to it. The memory the view used is
// handed back to the system, for the time the window process lives on: while a client drives the
// window from outside, and until the program has seen that no show is on its way.
void release() {
  if (releaseTimer) g_source_remove(releaseTimer);
  releaseTimer = 0;
  if (!releasing) return;
  releasing = false;
  if (window) gtk_widget_destroy(window);
  window = nullptr;
  if (context && !host->automation) {
    g_object_unref(context);
    context = nullptr;
  }
  malloc_trim(0);
  if (host->windowReleased) host->windowReleased();
}

void onPageFlushed(GObject* view, GAsyncResult* result, gpointer) noexcept {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  // A reply that comes after the window was shown again, or let go, changes nothing.
  if (releasing && window && WEBKIT_WEB_VIEW(view) == webView()) release();
}

gboolean onFlushLimit(gpointer) noexcept {
  releaseTimer = 0;
  release();
  return G_SOURCE_REMOVE;
}

void hideWindow() {
  if (!window || releasing) return;
  gtk_widget_hide(window);
  releasing = true;
  webkit_web_view_call_async_javascript_function(webView(), kFlushScript, -1, nullptr, nullptr, nullptr,
                                                 nullptr, onPageFlushed, nullptr);
  releaseTimer = g_timeout_add(kFlushLimitMs, onFlushLimit, nullptr);
}

void setZoom(double level) {
  zoomLevel = level;
  if (WebKitWebView* view = webView()) webkit_web_view_set_zoom_level(view, level);
}

// The user's zoom: the program is told, so that the next window opens at it.
void applyZoom(double level) {
  setZoom(level);
  if (host->zoomChanged) host->zoomChanged(level);
}

// The next zoom step in `direction` (+1 larger, -1 smaller) from the current level.
double nextZoom(int direction) {
  if (direction > 0) {
    for (double level : kZoomLevels) {
      if (level > zoomLevel + 0.001) return level;
    }
    return kZoomLevels.back();
  }
  for (auto level = kZoomLevels.rbegin(); level != kZoomLevels.rend(); ++level) {
    if (*level < zoomLevel - 0.001) return *level;
  }
  return kZoomLevels.front();
}

// The window's own keys, read by the key's place on the keyboard's first layout so that they work
// the same with a Russian layout in force: Ctrl+W hides the window, Ctrl+Q quits as the tray's
// Quit does, Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page. Everything else goes to the page.
gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) noexcept {
  const auto modifiers = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  guint key = event->keyval;
  guint latin = 0;
  if (gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
                                          event->hardware_keycode, static_cast<GdkModifierType>(event->state),
                                          0, &latin, nullptr, nullptr, nullptr)) {
    key = latin;
  }
  key = gdk_keyval_to_lower(key);
  switch (key) {
    case GDK_KEY_w:
      hideWindow();
      return TRUE;
    case GDK_KEY_q:
      if (host->quitRequested) host->quitRequested();
      return TRUE;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      applyZoom(nextZoom(1));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      applyZoom(nextZoom(-1));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      applyZoom(1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// The window's size: 1040 x 760, or the work area of its screen where that is smaller (a 1280 x 720
// screen with a panel), but never below the minimum size.
std::pair<int, int> windowSize() {
  int width = kWidth;
  int height = kHeight;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // What the window manager adds around the page: a title bar and borders.
    constexpr int kFrameWidth = 16;
    constexpr int kFrameHeight = 40;
    if (area.width > 0) width = std::clamp(area.width - kFrameWidth, kMinWidth, kWidth);
    if (area.height > 0) height = std::clamp(area.height - kFrameHeight, kMinHeight, kHeight);
  }
  return {width, height};
}

// Tells the client which program it drives, so that its "browserName" capability can be matched.
void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) noexcept {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  std::sscanf(host->applicationVersion.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->applicationName.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), nullptr);
}

void ensureContext() {
  if (context) return;
  context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, servePageFile, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // One page in one window needs no more than one web process, and no cache at all.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (host->automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), nullptr);
  }
}

GtkWidget* createWindow(const RgbaImage* icon) {
  ensureContext();
  // The page is dark whatever the desktop's theme, and so must be what GTK draws for it, such as
  // the open list of a picker: the page's color-scheme does not reach GTK's popups.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The page's invoke(), the same script as in WebView2.
  const std::string bridge = host->resource(std::string(kPageBridgeScript));
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::lumora", G_CALLBACK(onScriptMessage),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumora", nullptr);

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                              "is-controlled-by-automation", host->automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (host->automation) g_signal_connect(view, "close", G_CALLBACK(onViewClose), nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  // The page's own background, so that no white flashes before it draws.
  GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);

  GtkWidget* created = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(created, "main");
  gtk_window_set_role(GTK_WINDOW(created), "main");
  gtk_window_set_title(GTK_WINDOW(created), kProductName);
  auto [width, height] = windowSize();
  gtk_window_set_default_size(GTK_WINDOW(created), width, height);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(created), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(created), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(created), TRUE);
  if (icon && icon->width > 0) {
    GdkPixbuf* pixbuf = pixbufFromRgba(*icon);
    gtk_window_set_icon(GTK_WINDOW(created), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(created), view);
  g_signal_connect(created, "delete-event", G_CALLBACK(onDeleteEvent), nullptr);
  g_signal_connect(created, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), zoomLevel);
  g_signal_connect(created, "destroy", G_CALLBACK(onDestroy), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), host->pageAddress.c_str());
  return created;
}

bool start(const GtkModuleHost* moduleHost) {
  host = moduleHost;
  // GTK names the window to the desktop after the program: the Wayland app id is the program's
  // name, and the X11 class its class, which GTK's start takes from its arguments. The desktop
  // entry is app.lumora.desktop.desktop with StartupWMClass=Lumora, and a desktop finds the
  // window's launcher and icon only when they agree.
  g_set_prgname(kAppId);
  std::string name(kAppId);
  std::string windowClass = std::string("--class=") + kProductName;
  char* arguments[] = {name.data(), windowClass.data(), nullptr};
  char** argv = arguments;
  int argc = 2;
  return gtk_init_check(&argc, &argv);
}

void showWindow(const RgbaImage* icon) {
  windowIcon = icon;
  // Shown again before its page was let go: the same page stays.
  releasing = false;
  if (releaseTimer) g_source_remove(releaseTimer);
  releaseTimer = 0;
  if (window) {
    gtk_widget_show_all(window);
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
    return;
  }
  window = createWindow(icon);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// GTK's native chooser is the desktop portal's dialog where a portal runs (the desktop's own,
// and outside a sandbox's walls) and GTK's file chooser elsewhere. Running it spins a main loop
// of its own, so the page goes on being drawn and answered while the user chooses.
std::optional<std::string> chooseSavePath(const SaveDialogRequest* request) {
  if (!window) return std::nullopt;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request->title.c_str(), GTK_WINDOW(window),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, request->suggestedName.c_str());
  // Without a folder the chooser opens in the program's working directory, which for a program
  // started at login or from the tray means nothing to the user.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const char* folder = documents && g_file_test(documents, G_FILE_TEST_IS_DIR) ? documents : g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser, folder);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request->filterName.c_str());
  gtk_file_filter_add_pattern(filter, ("*." + request->extension).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

const GtkModuleApi api = {start, showWindow, setZoom, hideWindow, chooseSavePath};

}  // namespace
}  // namespace lumora

extern "C" __attribute__((visibility("default"))) const lumora::GtkModuleApi* lumora_gtk_module_api() {
  return &lumora::api;
}
