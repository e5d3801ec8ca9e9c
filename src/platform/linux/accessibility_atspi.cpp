#include "platform/linux/accessibility_atspi.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

// The accessibility bus is a D-Bus bus of its own, whose address the session bus's org.a11y.Bus
// service gives. Programs put their trees on it as objects (org.a11y.atspi.Accessible and the
// interfaces beside it); the registry lists the programs. GDBus speaks the protocol directly, so
// nothing beyond GIO is needed.

namespace lumora {
namespace {

// Numbers of the AT-SPI protocol (atspi-constants.h).
constexpr int kRoleEntry = 79;
constexpr guint32 kStateActive = 1;
constexpr guint32 kSortCanonical = 1;
constexpr gint32 kMatchAll = 1;
constexpr gint32 kMatchAny = 2;

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// A window whose program is not on the bus, or did not answer in time, is not looked for again
// for this long: a browser started before accessibility was switched on never appears, and one
// that hangs must not cost the time limit on every tick.
constexpr uint32_t kUnreachableRetryMs = 10000;
// How long to wait before trying again to reach a bus that could not be reached.
constexpr gint64 kReconnectDelayUs = 30 * G_USEC_PER_SEC;
// Windows whose frame is remembered; the user switches among a few.
constexpr std::size_t kKeptWindows = 8;
// Longest address read, in characters.
constexpr gint32 kMaxTextCharacters = 4096;

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectDeleter>;

// An object on the accessibility bus.
struct Ref {
  std::string bus;
  std::string path;
};

// The end of the time one operation may take; every call gets what remains of it.
class Deadline {
 public:
  Deadline() : endUs_(g_get_monotonic_time() + kAccessibilityCallLimitMs * 1000) {}
  // Milliseconds left, at least 1 while any time is left, 0 once it has run out.
  int remainingMs() const {
    gint64 left = endUs_ - g_get_monotonic_time();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
  }

 private:
  gint64 endUs_;
};

// The outcome of one call: its reply, or whether it failed by running out of time.
struct Reply {
  VariantPtr value;
  bool timedOut = false;
};

std::vector<Ref> refsOf(GVariant* reply) {
  std::vector<Ref> refs;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(so))", &iter);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_loop(iter, "(&s&o)", &bus, &path)) refs.push_back({bus, path});
  g_variant_iter_free(iter);
  return refs;
}

// Whether a frame named `name` can be the window titled `title`. A browser names its frame after
// the window title but adds to it what the title leaves out: 'Page - Chromium' has the frame
// 'Page - Chromium (Incognito)' in a private window and 'Page - Network error - Chromium' on an
// error page. So the frame's name equals the title, or begins with the title followed by " (",
// or begins with the title's part before its last " - " (the page) followed by " - ".
bool frameMayBe(std::string_view title, std::string_view name) {
  if (title.empty() || name.empty()) return false;
  if (name == title) return true;
  if (name.starts_with(title) && name.substr(title.size()).starts_with(" (")) return true;
  std::size_t brand = title.rfind(" - ");
  if (brand == std::string_view::npos || brand == 0) return false;
  std::string_view page = title.substr(0, brand + 3);  // the page and " - "
  return name.starts_with(page);
}

class AtspiTree final : public AccessibilityTree {
 public:
  explicit AtspiTree(WindowFacts facts) : facts_(std::move(facts)) {}

  std::vector<std::string> childNames(WindowId window) override {
    Deadline deadline;
    // A frame remembered from an earlier call may be gone (the window's id names another window
    // now); one that no longer answers is looked for again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::optional<Ref> frame = frameOf(window, deadline);
      if (!frame) return {};
      std::optional<std::string> name = nameOf(*frame, deadline);
      if (!name) {
        if (deadline.remainingMs() == 0) {
          markUnreachable(window);
          return {};
        }
        forget(window);
        continue;
      }
      std::vector<std::string> names = {std::move(*name)};
      Reply children = call(*frame, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
      if (!children.value) return names;
      for (const Ref& child : refsOf(children.value.get())) {
        if (std::optional<std::string> childName = nameOf(child, deadline))
          names.push_back(std::move(*childName));
      }
      return names;
    }
    return {};
  }

  AddressBarSearch findAddressBar(WindowId window) override {
    Deadline deadline;
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::optional<Ref> frame = frameOf(window, deadline);
      if (!frame) return {};
      KnownWindow& known = *findKnown(window);
      if (!known.bar) {
        bool firstLook = woken_.insert(frame->bus).second;
        // Chromium builds the tree below its frames only once an assistive technology has shown
        // itself, which asking for an object's attributes does (Orca does so first).
        call(Ref{frame->bus, kRootPath}, kAccessible, "GetAttributes", nullptr, "(a{ss})", deadline);
        Reply matches =
            call(*frame, "org.a11y.atspi.Collection", "GetMatches", entryRule(), "(a(so))", deadline);
        if (!matches.value) {
          if (matches.timedOut) {
            markUnreachable(window);
            return {.outcome = AddressBarSearch::Outcome::kNotFound};
          }
          forget(window);
          continue;
        }
        std::vector<Ref> found = refsOf(matches.value.get());
        if (found.empty()) {
          // A tree built just now may not hold its entries yet; the next tick looks again.
          if (firstLook) return {};
          return {.outcome = AddressBarSearch::Outcome::kNotFound};
        }
        known.bar = std::move(found.front());
      }
      AddressBarId id = ++lastBar_;
      Bar bar;
      bar.window = window;
      bar.object = *known.bar;
      bars_[id] = std::move(bar);
      return {.outcome = AddressBarSearch::Outcome::kFound, .bar = id};
    }
    return {.outcome = AddressBarSearch::Outcome::kNotFound};
  }

  std::optional<std::string> addressBarText(AddressBarId id) override {
    auto it = bars_.find(id);
    if (it == bars_.end()) return std::nullopt;
    Bar& bar = it->second;
    std::string title = facts_.title(bar.window);
    uint32_t tick = facts_.tickMs();
    if (bar.text && bar.titleAtRead == title &&
        static_cast<uint32_t>(tick - bar.readTick) < kAddressTextMaxAgeMs) {
      return bar.text;
    }
    Deadline deadline;
    Reply reply = call(bar.object, "org.a11y.atspi.Text", "GetText",
                       g_variant_new("(ii)", 0, kMaxTextCharacters), "(s)", deadline);
    if (!reply.value) {
      // The bar is gone with its window or page; a new search finds the one that replaced it.
      if (KnownWindow* known = findKnown(bar.window)) known->bar.reset();
      if (reply.timedOut) markUnreachable(bar.window);
      bar.text.reset();
      return std::nullopt;
    }
    const gchar* text = nullptr;
    g_variant_get(reply.value.get(), "(&s)", &text);
    bar.text = text;
    bar.titleAtRead = std::move(title);
    bar.readTick = tick;
    return bar.text;
  }

  void releaseAddressBar(AddressBarId id) override { bars_.erase(id); }

 private:
  // A window whose frame has been found, and its address bar once found.
  struct KnownWindow {
    WindowId window = 0;
    uint32_t pid = 0;
    Ref frame;
    std::optional<Ref> bar;
  };
  struct Bar {
    WindowId window = 0;
    Ref object;
    std::optional<std::string> text;
    std::string titleAtRead;
    uint32_t readTick = 0;
  };

  bool connected(const Deadline& deadline) {
    if (bus_ && !g_dbus_connection_is_closed(bus_.get())) return true;
    if (bus_) {
      // Names and objects of a bus that went away mean nothing on its successor.
      bus_.reset();
      pids_.clear();
      woken_.clear();
      known_.clear();
    }
    gint64 now = g_get_monotonic_time();
    if (triedAtUs_ != 0 && now - triedAtUs_ < kReconnectDelayUs) return false;
    triedAtUs_ = now;
    ConnectionPtr session = connect(nullptr);
    if (!session) return false;
    // The bus starts on demand, so this call may be what starts it.
    VariantPtr address(g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, deadline.remainingMs(), nullptr, nullptr));
    if (!address) return false;
    if (!askedToEnable_) {
      askedToEnable_ = true;
      enableAccessibility(session.get(), deadline);
    }
    const gchar* text = nullptr;
    g_variant_get(address.get(), "(&s)", &text);
    bus_ = connect(text);
    return bus_ != nullptr;
  }

  // A connection of our own, so that losing a bus never ends the process (the shared session
  // connection exits on close) and our calls never queue behind anyone else's. Without an
  // address, the session bus.
  static ConnectionPtr connect(const char* address) {
    gchar* session =
        address ? nullptr : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address && !session) return nullptr;
    ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
        address ? address : session,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    g_free(session);
    if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
  }

  // Programs such as Chromium put their tree on the bus only when the session says that
  // assistive technologies are in use, and they read that when they start; a browser that is
  // already running shows its tree after its next start.
  static void enableAccessibility(GDBusConnection* session, const Deadline& deadline) {
    VariantPtr reply(g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        deadline.remainingMs(), nullptr, nullptr));
    if (!reply) return;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    bool enabled = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    if (enabled || deadline.remainingMs() == 0) return;
    VariantPtr(g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, deadline.remainingMs(), nullptr, nullptr));
  }

  Reply call(const Ref& object, const char* interface, const char* method, GVariant* parameters,
             const char* replyType, const Deadline& deadline) {
    Reply reply;
    int timeout = deadline.remainingMs();
    if (!bus_ || timeout == 0) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      reply.timedOut = timeout == 0;
      return reply;
    }
    GError* error = nullptr;
    // Programs on this bus are never started by a call.
    reply.value.reset(g_dbus_connection_call_sync(bus_.get(), object.bus.c_str(), object.path.c_str(),
                                                  interface, method, parameters, G_VARIANT_TYPE(replyType),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, &error));
    if (error) {
      reply.timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      g_error_free(error);
    }
    return reply;
  }

  std::optional<std::string> nameOf(const Ref& object, const Deadline& deadline) {
    Reply reply = call(object, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kAccessible, "Name"), "(v)", deadline);
    if (!reply.value) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply.value.get(), "(v)", &value);
    std::optional<std::string> name;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) name = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return name;
  }

  bool isActive(const Ref& object, const Deadline& deadline) {
    Reply reply = call(object, kAccessible, "GetState", nullptr, "(au)", deadline);
    if (!reply.value) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.value.get(), "(au)", &iter);
    guint32 first = 0;
    bool has = g_variant_iter_next(iter, "u", &first);
    g_variant_iter_free(iter);
    return has && (first & (1u << kStateActive)) != 0;
  }

  // The process behind a name on the bus; 0 when the bus cannot tell.
  uint32_t processOf(const std::string& bus, const Deadline& deadline) {
    if (auto known = pids_.find(bus); known != pids_.end()) return known->second;
    Reply reply = call(Ref{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)", deadline);
    if (!reply.value) return 0;
    guint32 pid = 0;
    g_variant_get(reply.value.get(), "(u)", &pid);
    pids_[bus] = pid;
    return pid;
  }

  // Matches an entry, whatever its states, attributes and interfaces.
  static GVariant* entryRule() {
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    for (int word = 0; word < 4; ++word) {
      g_variant_builder_add(&roles, "i",
                            word == kRoleEntry / 32 ? static_cast<gint32>(1u << (kRoleEntry % 32)) : 0);
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, kMatchAll, &attributes, kMatchAll, &roles,
                                   kMatchAny, &interfaces, kMatchAll, FALSE);
    // The first match in tree order only; the search goes through all descendants.
    return g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, 1, TRUE);
  }

  KnownWindow* findKnown(WindowId window) {
    auto it =
        std::find_if(known_.begin(), known_.end(), [&](const KnownWindow& k) { return k.window == window; });
    return it == known_.end() ? nullptr : &*it;
  }

  void forget(WindowId window) {
    std::erase_if(known_, [&](const KnownWindow& k) { return k.window == window; });
  }

  void markUnreachable(WindowId window) {
    forget(window);
    unreachable_[window] = facts_.tickMs();
  }

  // The frame of the window, remembered from an earlier call while the window's process stays
  // the same, or looked for among the frames of that process's program.
  std::optional<Ref> frameOf(WindowId window, const Deadline& deadline) {
    uint32_t pid = facts_.processId(window);
    if (pid == 0) return std::nullopt;
    if (KnownWindow* known = findKnown(window)) {
      if (known->pid == pid) return known->frame;
      forget(window);  // the id names another window now
    }
    if (auto miss = unreachable_.find(window); miss != unreachable_.end()) {
      if (static_cast<uint32_t>(facts_.tickMs() - miss->second) < kUnreachableRetryMs) return std::nullopt;
      unreachable_.erase(miss);
    }
    if (!connected(deadline)) return std::nullopt;
    std::optional<Ref> frame = lookForFrame(pid, facts_.title(window), deadline);
    if (!frame) {
      unreachable_[window] = facts_.tickMs();
      if (unreachable_.size() > kKeptWindows) unreachable_.erase(unreachable_.begin());
      return std::nullopt;
    }
    if (known_.size() >= kKeptWindows) known_.erase(known_.begin());
    known_.push_back(KnownWindow{.window = window, .pid = pid, .frame = *frame, .bar = std::nullopt});
    return frame;
  }

  std::optional<Ref> lookForFrame(uint32_t pid, const std::string& title, const Deadline& deadline) {
    Reply programs =
        call(Ref{kRegistry, kRootPath}, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
    if (!programs.value) return std::nullopt;
    std::vector<Ref> applications = refsOf(programs.value.get());
    // Names that left the bus are never given again, so what is known of them can go.
    std::erase_if(pids_, [&](const auto& known) {
      return std::none_of(applications.begin(), applications.end(),
                          [&](const Ref& a) { return a.bus == known.first; });
    });
    std::erase_if(woken_, [&](const std::string& bus) { return !pids_.contains(bus); });
    for (const Ref& application : applications) {
      if (processOf(application.bus, deadline) != pid) continue;
      Reply frames = call(application, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
      if (!frames.value) continue;
      std::vector<Ref> candidates;
      std::optional<Ref> exact;
      for (Ref& frame : refsOf(frames.value.get())) {
        std::optional<std::string> name = nameOf(frame, deadline);
        if (!name || !frameMayBe(title, *name)) continue;
        if (*name == title && !exact) exact = frame;
        candidates.push_back(std::move(frame));
      }
      if (candidates.size() == 1) return candidates.front();
      // Several windows show the same page. The one in front is the active one; a private
      // window's frame never has exactly the title, so it wins only when it is active.
      for (const Ref& frame : candidates) {
        if (isActive(frame, deadline)) return frame;
      }
      if (exact) return exact;
      if (!candidates.empty()) return candidates.front();
    }
    return std::nullopt;
  }

  WindowFacts facts_;
  ConnectionPtr bus_;
  gint64 triedAtUs_ = 0;
  bool askedToEnable_ = false;
  std::map<std::string, uint32_t> pids_;
  std::set<std::string> woken_;
  std::vector<KnownWindow> known_;
  std::map<WindowId, uint32_t> unreachable_;
  std::map<AddressBarId, Bar> bars_;
  AddressBarId lastBar_ = 0;
};

}  // namespace

std::unique_ptr<AccessibilityTree> openAccessibilityTree(WindowFacts facts) {
  return std::make_unique<AtspiTree>(std::move(facts));
}

}  // namespace lumora
