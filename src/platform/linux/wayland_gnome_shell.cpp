// The window in front under GNOME Shell on Wayland. The shell tells other programs nothing of its
// windows (Eval and the window list of its introspection are closed to them), so Lumora ships a
// small extension of the shell that publishes the focused window on the session bus. It is
// installed for the user the first time Lumora starts on GNOME, and enabled (unless the user
// switched it off) through the shell's own extension service whenever it is not, and in the
// shell's settings as it is installed: the shell loads an extension it did not know at its start
// only at the next login. Signals are taken only from the unique name that owns org.gnome.Shell.

#include <glib/gstdio.h>

#include <string>

#include "platform/linux/bus_listener.h"
#include "platform/linux/window_source.h"

extern "C" GResource* lumora_scripts_get_resource(void);

namespace lumora {
namespace {

constexpr char kShellName[] = "org.gnome.Shell";
constexpr char kObjectPath[] = "/app/lumora/desktop/WindowInFront";
constexpr char kInterface[] = "app.lumora.desktop.WindowInFront";
// The shell serves its extension service on its main object.
constexpr char kExtensionsPath[] = "/org/gnome/Shell";
constexpr char kExtensionsInterface[] = "org.gnome.Shell.Extensions";
constexpr char kUuid[] = "window-in-front@lumora.app";
constexpr const char* kExtensionFiles[] = {"metadata.json", "extension.js"};
constexpr char kWindowType[] = "(tussb)";
constexpr int kCallTimeoutMs = 2000;
// How often to ask again for the window while the extension does not answer (it may be starting).
constexpr gint64 kRetryUs = 5 * G_USEC_PER_SEC;

// The shell's states of an extension, as its extension service reports them.
enum ExtensionState { kEnabled = 1, kDisabled = 2, kError = 3, kOutOfDate = 4, kInitialized = 6 };

std::optional<FrontWindow> windowFrom(GVariant* value) {
  guint64 id = 0;
  guint32 pid = 0;
  const char* wmClass = nullptr;
  const char* title = nullptr;
  gboolean xwayland = FALSE;
  g_variant_get(value, "(tu&s&sb)", &id, &pid, &wmClass, &title, &xwayland);
  if (id == 0) return std::nullopt;
  FrontWindow window;
  window.id = id;
  window.pid = pid;
  window.appId = wmClass;
  window.title = title;
  window.xwayland = xwayland;
  return window;
}

std::string userFolder() { return std::string(g_get_user_data_dir()) + "/gnome-shell/extensions/" + kUuid; }

// The form of the extension that GNOME Shell `major` runs: 45 and later load extensions as
// modules, which the shells before them cannot read.
const char* formFor(int major) { return major >= 45 ? "gnome-shell-45" : "gnome-shell"; }

// org.gnome.shell's settings when they have `key`; null where GNOME Shell's schema is not
// installed or knows no such key.
GSettings* shellSettingsWith(const char* key) {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.shell", TRUE) : nullptr;
  if (!schema) return nullptr;
  const bool listed = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  return listed ? g_settings_new("org.gnome.shell") : nullptr;
}

// Whether the extension is in the list of org.gnome.shell's `key`.
bool listedIn(GSettings* settings, const char* key) {
  gchar** uuids = g_settings_get_strv(settings, key);
  const bool listed = g_strv_contains(uuids, kUuid);
  g_strfreev(uuids);
  return listed;
}

// Whether the user switched the extension off. The shell's extension service (which the
// Extensions application and gnome-extensions call) keeps every extension switched off in
// org.gnome.shell's "disabled-extensions", across logins and above the extensions it enables, so
// that list tells the user's choice apart from an extension that nobody has enabled yet.
bool switchedOffByUser() {
  GSettings* settings = shellSettingsWith("disabled-extensions");
  if (!settings) return false;
  const bool off = listedIn(settings, "disabled-extensions");
  g_object_unref(settings);
  return off;
}

// Adds the extension to org.gnome.shell's "enabled-extensions", which the shell reads as it
// starts. The shell's extension service ignores a request to enable an extension it did not find
// at its start, so without this the extension would load only at the first start of Lumora after
// the next login, and not at all while Lumora does not start by itself.
void enableFromNextLogin() {
  GSettings* settings = shellSettingsWith("enabled-extensions");
  if (!settings) return;
  if (!listedIn(settings, "enabled-extensions")) {
    gchar** enabled = g_settings_get_strv(settings, "enabled-extensions");
    const guint count = g_strv_length(enabled);
    enabled = g_renew(gchar*, enabled, count + 2);
    enabled[count] = g_strdup(kUuid);
    enabled[count + 1] = nullptr;
    g_settings_set_strv(settings, "enabled-extensions", enabled);
    g_strfreev(enabled);
    // The change is written before the program may end, as a login may follow at any time.
    g_settings_sync();
  }
  g_object_unref(settings);
}

// What installing for the user came to.
enum class Install { kFailed, kUnchanged, kWritten };

// Writes the extension in the form for GNOME Shell `major` into the user's extension folder,
// unless the same files are there already.
Install installForUser(int major, std::string* why) {
  std::string folder = userFolder();
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    if (why) *why = "cannot create " + folder;
    return Install::kFailed;
  }
  Install outcome = Install::kUnchanged;
  for (const char* file : kExtensionFiles) {
    std::string resource =
        std::string("/app/lumora/desktop/scripts/") + formFor(major) + "/" + kUuid + "/" + file;
    GBytes* bytes = g_resource_lookup_data(lumora_scripts_get_resource(), resource.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
      if (why) *why = "the GNOME Shell extension is missing from the program";
      return Install::kFailed;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string path = folder + "/" + file;
    gchar* present = nullptr;
    gsize presentSize = 0;
    bool same = g_file_get_contents(path.c_str(), &present, &presentSize, nullptr) && presentSize == size &&
                memcmp(present, data, size) == 0;
    g_free(present);
    GError* error = nullptr;
    bool written = same || g_file_set_contents_full(path.c_str(), data, static_cast<gssize>(size),
                                                    G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error);
    g_bytes_unref(bytes);
    if (!written) {
      if (why) *why = error->message;
      g_error_free(error);
      return Install::kFailed;
    }
    if (!same) outcome = Install::kWritten;
  }
  return outcome;
}

class GnomeShellWindows final : public WindowSource {
 public:
  explicit GnomeShellWindows(std::unique_ptr<BusListener> listener) : listener_(std::move(listener)) {
    listener_->enter();
    subscription_ = g_dbus_connection_signal_subscribe(listener_->connection(), kShellName, kInterface,
                                                       "Changed", kObjectPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, onChanged, this, nullptr);
    listener_->leave();
  }

  ~GnomeShellWindows() override {
    if (subscription_) g_dbus_connection_signal_unsubscribe(listener_->connection(), subscription_);
  }

  // Asks the extension for the window in front; false when it does not answer.
  bool ask() {
    lastAskUs_ = g_get_monotonic_time();
    GVariant* reply = g_dbus_connection_call_sync(
        listener_->connection(), kShellName, kObjectPath, kInterface, "Get", nullptr,
        G_VARIANT_TYPE(kWindowType), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    answered_ = true;
    front_ = windowFrom(reply);
    g_variant_unref(reply);
    return true;
  }

  // Keeps the user's copy of the extension as this Lumora brings it, and, unless the extension
  // already answers, has the shell load it; false (with the reason) when the shell cannot run it
  // now.
  bool prepare(bool answering, std::string* why) {
    GVariant* info = callExtensions("GetExtensionInfo", g_variant_new("(s)", kUuid), "(a{sv})");
    if (!info) {
      if (why && !answering) *why = "GNOME Shell's extension service does not answer";
      return answering;
    }
    GVariant* fields = g_variant_get_child_value(info, 0);
    double state = 0;
    bool known = g_variant_lookup(fields, "state", "d", &state);
    const char* path = nullptr;
    bool ours = g_variant_lookup(fields, "path", "&s", &path) && userFolder() == path;
    g_variant_unref(fields);
    g_variant_unref(info);
    int shellState = static_cast<int>(state);
    int major = shellMajor();
    // The user's copy is ours to keep as this Lumora brings it; a copy installed for every user
    // (the package's) is the package's, unless it is of a form this shell cannot run, when the
    // user's copy takes its place. The shell looks for extensions only as it starts.
    if (answering) {
      // What runs now stays until the next login, which runs what was written.
      if (ours) installForUser(major, nullptr);
      return true;
    }
    // An extension the user switched off stays off: Lumora enables it only while the user has
    // not, and says why it sees no windows.
    const bool switchedOff = switchedOffByUser();
    const std::string offText =
        std::string("the GNOME Shell extension ") + kUuid + " is switched off in Extensions";
    if (!known || ours || shellState == kOutOfDate) {
      Install installed = installForUser(major, why);
      if (installed == Install::kFailed) return false;
      if (!known || installed == Install::kWritten) {
        if (!switchedOff) {
          enableExtension();
          enableFromNextLogin();
        }
        if (why)
          *why = switchedOff ? offText
                             : std::string("installed the GNOME Shell extension ") + kUuid +
                                   ", which starts with the next login";
        return false;
      }
    }
    if (shellState == kError || shellState == kOutOfDate) {
      if (why) *why = std::string("GNOME Shell cannot run the extension ") + kUuid;
      return false;
    }
    if (switchedOff) {
      if (why) *why = offText;
      return false;
    }
    if (shellState != kEnabled) enableExtension();
    return true;
  }

  std::optional<FrontWindow> front() override {
    listener_->pump();
    if (!answered_ && g_get_monotonic_time() - lastAskUs_ >= kRetryUs) ask();
    return front_;
  }

  std::string name() const override { return "GNOME Shell extension"; }

 private:
  // The reply of a call to the shell's extension service; null when it failed.
  GVariant* callExtensions(const char* method, GVariant* parameters, const char* replyType) {
    return g_dbus_connection_call_sync(listener_->connection(), kShellName, kExtensionsPath,
                                       kExtensionsInterface, method, parameters, G_VARIANT_TYPE(replyType),
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  }

  // Adds the extension to those the shell enables (and loads it, where the shell knows it).
  void enableExtension() {
    if (GVariant* reply = callExtensions("EnableExtension", g_variant_new("(s)", kUuid), "(b)"))
      g_variant_unref(reply);
  }

  // The major version of the running shell; 0 when it does not say.
  int shellMajor() {
    GVariant* reply = g_dbus_connection_call_sync(
        listener_->connection(), kShellName, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return 0;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    int major =
        g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? atoi(g_variant_get_string(value, nullptr)) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    return major;
  }

  static void onChanged(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) noexcept {
    auto* self = static_cast<GnomeShellWindows*>(data);
    if (!self->listener_->fromPeer(sender)) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(kWindowType))) return;
    self->answered_ = true;
    self->front_ = windowFrom(parameters);
  }

  std::unique_ptr<BusListener> listener_;
  guint subscription_ = 0;
  bool answered_ = false;
  gint64 lastAskUs_ = 0;
  std::optional<FrontWindow> front_;
};

}  // namespace

std::unique_ptr<WindowSource> openGnomeShellWindows(std::string* why) {
  std::unique_ptr<BusListener> listener = BusListener::open(kShellName, why);
  if (!listener) return nullptr;
  if (listener->peerOwner().empty()) {
    if (why) *why = "GNOME Shell is not on the session bus";
    return nullptr;
  }
  auto source = std::make_unique<GnomeShellWindows>(std::move(listener));
  if (!source->prepare(source->ask(), why)) return nullptr;
  return source;
}

}  // namespace lumora
