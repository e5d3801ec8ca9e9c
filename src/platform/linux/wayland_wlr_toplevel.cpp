// The window in front from wlroots' foreign toplevel protocol, which any client of a wlroots
// compositor may bind: each window's app id, title and states, the active one among them. The
// protocol names no process, so the desktop names such windows' applications from their app ids.

#include <wayland-client.h>

#include <list>

#include "platform/linux/wayland_connection.h"
#include "platform/linux/wayland_module.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lumora {

std::unique_ptr<IdleSource> openIdleInModule(std::string* why);

namespace {

class WlrToplevels final : public WindowSource {
 public:
  static std::unique_ptr<WindowSource> open(std::string* why) {
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(why);
    if (!connection) return nullptr;
    std::unique_ptr<WlrToplevels> source(new WlrToplevels(std::move(connection)));
    source->manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        source->connection_->bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!source->manager_) {
      if (why) *why = "the compositor offers no zwlr_foreign_toplevel_manager_v1";
      return nullptr;
    }
    zwlr_foreign_toplevel_manager_v1_add_listener(source->manager_, &kManagerListener, source.get());
    // The windows that exist now, with their states, come before the answer.
    if (!source->connection_->roundtrip(2000)) {
      if (why) *why = "the compositor did not list its windows";
      return nullptr;
    }
    return source;
  }

  ~WlrToplevels() override {
    for (Toplevel& toplevel : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
    if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  }

  std::optional<FrontWindow> front() override {
    if (!connection_->readArrived()) return std::nullopt;
    for (const Toplevel& toplevel : toplevels_) {
      if (toplevel.shown.activated)
        return FrontWindow{toplevel.id, 0, toplevel.shown.appId, toplevel.shown.title, false};
    }
    return std::nullopt;
  }

  std::string name() const override { return "wlr foreign toplevel"; }

 private:
  struct Facts {
    std::string appId;
    std::string title;
    bool activated = false;
  };
  struct Toplevel {
    WlrToplevels* owner = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    uint64_t id = 0;
    // What a "done" event made true, and what arrived since.
    Facts shown;
    Facts pending;
  };

  explicit WlrToplevels(std::unique_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {}

  static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                         zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WlrToplevels*>(data);
    Toplevel& toplevel = self->toplevels_.emplace_back();
    toplevel.owner = self;
    toplevel.handle = handle;
    toplevel.id = ++self->lastId_;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, &toplevel);
  }
  static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* self = static_cast<WlrToplevels*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    self->manager_ = nullptr;
  }
  static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<Toplevel*>(data)->pending.title = title ? title : "";
  }
  static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
    static_cast<Toplevel*>(data)->pending.appId = appId ? appId : "";
  }
  static void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    bool activated = false;
    const auto* state = static_cast<const uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
      activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    static_cast<Toplevel*>(data)->pending.activated = activated;
  }
  static void onDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->shown = toplevel->pending;
  }
  static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* toplevel = static_cast<Toplevel*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    toplevel->owner->toplevels_.remove_if([toplevel](const Toplevel& other) { return &other == toplevel; });
  }
  static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
      onTitle, onAppId, onOutput, onOutput, onState, onDone, onClosed, onParent};

  std::unique_ptr<WaylandConnection> connection_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  // A list, so that each window's entry stays where its listener's data points.
  std::list<Toplevel> toplevels_;
  uint64_t lastId_ = 0;
};

const WaylandModuleApi kApi = {openIdleInModule, WlrToplevels::open};

}  // namespace
}  // namespace lumora

extern "C" __attribute__((visibility("default"))) const lumora::WaylandModuleApi*
lumora_wayland_module_api() {
  return &lumora::kApi;
}
