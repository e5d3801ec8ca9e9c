#include "platform/linux/accessibility_atspi.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "platform/linux/direct_bus.h"
#include "platform/linux/private_bus.h"

// The accessibility bus is a D-Bus bus of its own, whose address the session bus's org.a11y.Bus
// service gives. Programs put their trees on it as objects (org.a11y.atspi.Accessible and the
// interfaces beside it); the registry lists the programs. GIO speaks the protocol, so nothing
// beyond it is needed; the calls go over a connection that this thread drives itself
// (direct_bus.h), since a tick waits for each of them.
//
// Each call is a round trip to another program, which costs far more than the rest of a tick, so
// what is read is kept per window: the address bar's text until the window's title changes, the
// window's names (which only tell a private window from a normal one) until they grow old. Calls
// that do not depend on each other are sent together, and the address bar's question is written
// once per bar.

namespace lumora {
namespace {

// Numbers of the AT-SPI protocol (atspi-constants.h).
constexpr int kRoleComboBox = 11;
constexpr int kRoleToolBar = 63;
constexpr int kRoleEntry = 79;
constexpr int kRoleDocumentFrame = 82;
constexpr int kRoleDocumentWeb = 95;
constexpr guint32 kStateActive = 1;
constexpr guint32 kSortCanonical = 1;
constexpr gint32 kMatchAll = 1;
constexpr gint32 kMatchAny = 2;

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// A window whose program is not on the bus, or did not answer in time, is not looked for again
// for this long: a browser started before accessibility was switched on never appears, and one
// that hangs must not cost the time limit on every tick.
constexpr uint32_t kUnreachableRetryMs = 10000;
// Windows whose frame is remembered; the user switches among a few.
constexpr std::size_t kKeptWindows = 8;
// Longest address read, in characters.
constexpr gint32 kMaxTextCharacters = 4096;
// Text fields looked at, in tree order, for the one in the browser's toolbar. The toolbar comes
// before the page in the trees of Chromium and Firefox, so its field is among the first.
constexpr gint32 kBarCandidates = 8;
// Deepest toolbar field looked at, in levels below the window's frame.
constexpr int kMaxBarDepth = 24;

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

using Call = BusCall;
using Reply = BusReply;

Call call(const Ref& object, const char* interface, const char* method, GVariant* parameters,
          const char* replyType) {
  return {object.bus, object.path, interface, method, parameters, replyType};
}

Call nameCall(const Ref& object) {
  return call(object, kProperties, "Get", g_variant_new("(ss)", kAccessible, "Name"), "(v)");
}

std::optional<std::string> nameIn(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  VariantPtr boxed(g_variant_get_child_value(reply.value.get(), 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

std::vector<Ref> refsIn(const Reply& reply) {
  std::vector<Ref> refs;
  if (!reply.value) return refs;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.value.get(), "(a(so))", &iter);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_loop(iter, "(&s&o)", &bus, &path)) refs.push_back({bus, path});
  g_variant_iter_free(iter);
  return refs;
}

bool isActive(const Reply& reply) {
  if (!reply.value) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.value.get(), "(au)", &iter);
  guint32 first = 0;
  bool has = g_variant_iter_next(iter, "u", &first);
  g_variant_iter_free(iter);
  return has && (first & (1u << kStateActive)) != 0;
}

// Matches the first text fields in tree order below the object, whatever their states,
// attributes and interfaces: entries (Chromium's address bar) and combo boxes (Firefox's).
GVariant* textFieldsRule() {
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  guint32 words[4] = {};
  for (int role : {kRoleEntry, kRoleComboBox}) words[role / 32] |= 1u << (role % 32);
  for (guint32 word : words) g_variant_builder_add(&roles, "i", static_cast<gint32>(word));
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, kMatchAll, &attributes, kMatchAll, &roles,
                                 kMatchAny, &interfaces, kMatchAll, FALSE);
  return g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, kBarCandidates, TRUE);
}

std::optional<Ref> refIn(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  VariantPtr boxed(g_variant_get_child_value(reply.value.get(), 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(value.get(), "(&s&o)", &bus, &path);
  return Ref{bus, path};
}

std::optional<guint32> roleIn(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  guint32 role = 0;
  g_variant_get(reply.value.get(), "(u)", &role);
  return role;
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
  return name.starts_with(title.substr(0, brand + 3));  // the page and " - "
}

// When something read of a window was read: the window's title then, and the tick.
struct Reading {
  std::string title;
  uint32_t tickMs = 0;

  bool fresh(uint32_t nowMs) const {
    return static_cast<uint32_t>(nowMs - tickMs) < kAccessibleReadingMaxAgeMs;
  }
  bool stillHolds(std::string_view currentTitle, uint32_t nowMs) const {
    return title == currentTitle && fresh(nowMs);
  }
};

class AtspiTree final : public AccessibilityTree {
 public:
  explicit AtspiTree(WindowFacts facts) : facts_(std::move(facts)) {}

  std::vector<std::string> childNames(WindowId window) override {
    Deadline deadline;
    // A frame remembered from an earlier call may be gone (the window's id names another window
    // now); one that no longer answers is looked for again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      KnownWindow* known = frameOf(window, deadline);
      if (!known) return {};
      std::string title = facts_.title(window);
      uint32_t now = facts_.tickMs();
      // A window is private for its whole life, so what its names said of that holds while its
      // title changes; they are read again only once they are old, in case the first reading
      // came before the browser had built the window's tree.
      if (known->names && known->namesRead.fresh(now)) return *known->names;
      std::vector<Reply> replies = callAll(
          {nameCall(known->frame), call(known->frame, kAccessible, "GetChildren", nullptr, "(a(so))")},
          deadline);
      std::optional<std::string> name = nameIn(replies[0]);
      if (!name) {
        if (replies[0].timedOut) {
          markUnreachable(window);
          return {};
        }
        forget(window);
        continue;
      }
      std::vector<std::string> names = {std::move(*name)};
      std::vector<Call> childCalls;
      for (const Ref& child : refsIn(replies[1])) childCalls.push_back(nameCall(child));
      for (const Reply& reply : callAll(std::move(childCalls), deadline)) {
        if (std::optional<std::string> childName = nameIn(reply)) names.push_back(std::move(*childName));
      }
      known->names = names;
      known->namesRead = {std::move(title), now};
      return names;
    }
    return {};
  }

  AddressBarSearch findAddressBar(WindowId window) override {
    Deadline deadline;
    for (int attempt = 0; attempt < 2; ++attempt) {
      KnownWindow* known = frameOf(window, deadline);
      if (!known) return {};
      if (!known->textCall) {
        bool firstLook = woken_.insert(known->frame.bus).second;
        std::vector<Call> calls;
        // Chromium builds the tree below its frames only once an assistive technology has shown
        // itself, which asking for an object's attributes does (Orca does so first); the search
        // that follows sees the tree built. Once per program is enough.
        if (firstLook) {
          calls.push_back(
              call(Ref{known->frame.bus, kRootPath}, kAccessible, "GetAttributes", nullptr, "(a{ss})"));
        }
        calls.push_back(
            call(known->frame, "org.a11y.atspi.Collection", "GetMatches", textFieldsRule(), "(a(so))"));
        std::vector<Reply> replies = callAll(std::move(calls), deadline);
        const Reply& matches = replies.back();
        if (!matches.value) {
          if (matches.timedOut) {
            markUnreachable(window);
            return {.outcome = AddressBarSearch::Outcome::kNotFound};
          }
          forget(window);
          continue;
        }
        std::vector<Ref> fields = refsIn(matches);
        if (fields.empty()) {
          // A tree built just now may not hold its entries yet; the next tick looks again.
          if (firstLook) return {};
          return {.outcome = AddressBarSearch::Outcome::kNotFound};
        }
        std::optional<Ref> found = toolbarField(known->frame, fields, deadline);
        if (!found) return {.outcome = AddressBarSearch::Outcome::kNotFound};
        // The bar is asked the same questions whenever the title changes.
        known->textCall.emplace(call(*found, "org.a11y.atspi.Text", "GetText",
                                     g_variant_new("(ii)", 0, kMaxTextCharacters), "(s)"));
        known->bar = *found;
      }
      AddressBarId id = ++lastBar_;
      bars_[id] = window;
      return {.outcome = AddressBarSearch::Outcome::kFound, .bar = id};
    }
    return {.outcome = AddressBarSearch::Outcome::kNotFound};
  }

  std::optional<std::string> addressBarText(AddressBarId id) override {
    auto bar = bars_.find(id);
    if (bar == bars_.end()) return std::nullopt;
    WindowId window = bar->second;
    KnownWindow* known = findKnown(window);
    // A window forgotten since the bar was found is searched again.
    if (!known || !known->textCall) return std::nullopt;
    std::string title = facts_.title(window);
    uint32_t now = facts_.tickMs();
    // The address changes with the page, and the page with the title.
    if (known->text && known->textRead.stillHolds(title, now)) return known->text;
    Deadline deadline;
    Reply reply = callOne(*known->textCall, deadline);
    if (!reply.value) {
      // The bar is gone with its window; a new search finds the one that replaced it.
      known->textCall.reset();
      known->text.reset();
      if (reply.timedOut) markUnreachable(window);
      return std::nullopt;
    }
    const gchar* text = nullptr;
    g_variant_get(reply.value.get(), "(&s)", &text);
    known->text = text;
    // Firefox answers nothing for a range that reaches past the end of its text: its bar is
    // asked again for exactly as much as it holds.
    if (known->text->empty()) {
      if (std::optional<std::string> exact = exactText(known->bar, deadline)) known->text = std::move(exact);
    }
    known->textRead = {std::move(title), now};
    return known->text;
  }

  void releaseAddressBar(AddressBarId id) override { bars_.erase(id); }

 private:
  // The text of a field asked for by its length, at most kMaxTextCharacters of it; nothing when
  // the field holds no text or cannot tell.
  std::optional<std::string> exactText(const Ref& field, const Deadline& deadline) {
    std::vector<Reply> length =
        callAll({call(field, kProperties, "Get",
                      g_variant_new("(ss)", "org.a11y.atspi.Text", "CharacterCount"), "(v)")},
                deadline);
    if (!length[0].value) return std::nullopt;
    VariantPtr boxed(g_variant_get_child_value(length[0].value.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    gint32 characters = std::min(g_variant_get_int32(value.get()), kMaxTextCharacters);
    if (characters <= 0) return std::nullopt;
    std::vector<Reply> text =
        callAll({call(field, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, characters), "(s)")},
                deadline);
    if (!text[0].value) return std::nullopt;
    const gchar* chars = nullptr;
    g_variant_get(text[0].value.get(), "(&s)", &chars);
    return std::string(chars);
  }

  // The first of the text fields (in tree order) that stands in one of the browser's toolbars
  // and in none of its documents: the address bar, and never a field of the page shown. Each
  // field's ancestors are asked for level by level up to the window's frame, all fields together.
  std::optional<Ref> toolbarField(const Ref& frame, const std::vector<Ref>& fields,
                                  const Deadline& deadline) {
    struct Climb {
      Ref field;
      Ref at;
      bool inToolbar = false;
      bool done = false;
      bool accepted = false;
    };
    std::vector<Climb> climbs;
    for (const Ref& field : fields) climbs.push_back({field, field});
    for (int level = 0; level <= kMaxBarDepth; ++level) {
      std::vector<Call> calls;
      std::vector<std::size_t> asked;
      for (std::size_t i = 0; i < climbs.size(); ++i) {
        if (climbs[i].done) continue;
        calls.push_back(call(climbs[i].at, kAccessible, "GetRole", nullptr, "(u)"));
        calls.push_back(
            call(climbs[i].at, kProperties, "Get", g_variant_new("(ss)", kAccessible, "Parent"), "(v)"));
        asked.push_back(i);
      }
      if (asked.empty()) break;
      std::vector<Reply> replies = callAll(std::move(calls), deadline);
      for (std::size_t k = 0; k < asked.size(); ++k) {
        Climb& climb = climbs[asked[k]];
        std::optional<guint32> role = roleIn(replies[2 * k]);
        std::optional<Ref> parent = refIn(replies[2 * k + 1]);
        if (!role || !parent || *role == kRoleDocumentWeb || *role == kRoleDocumentFrame ||
            parent->path == kNullPath || parent->bus != frame.bus) {
          climb.done = true;  // inside a page, or not below this window
          continue;
        }
        if (*role == kRoleToolBar) climb.inToolbar = true;
        if (parent->path == frame.path) {
          climb.done = true;
          climb.accepted = climb.inToolbar;
          continue;
        }
        climb.at = std::move(*parent);
      }
      // The first field in tree order that qualifies wins; those after it need not be followed.
      for (const Climb& climb : climbs) {
        if (!climb.done) break;
        if (climb.accepted) return climb.field;
      }
    }
    for (const Climb& climb : climbs) {
      if (climb.accepted) return climb.field;
    }
    return std::nullopt;
  }

  // A window whose frame has been found, and what has been read of it.
  struct KnownWindow {
    WindowId window = 0;
    uint32_t pid = 0;
    Ref frame;
    std::optional<std::vector<std::string>> names;
    Reading namesRead;
    std::optional<PreparedCall> textCall;  // the address bar's text, asked for
    Ref bar;                               // the address bar
    std::optional<std::string> text;
    Reading textRead;
  };

  bool connected(const Deadline& deadline) {
    if (bus_ && !bus_->closed()) return true;
    if (bus_) {
      // Names and objects of a bus that went away mean nothing on its successor.
      bus_.reset();
      pids_.clear();
      woken_.clear();
      known_.clear();
    }
    gint64 now = g_get_monotonic_time();
    if (triedAtUs_ != 0 && now - triedAtUs_ < kBusReconnectDelayUs) return false;
    triedAtUs_ = now;
    ConnectionPtr session(openPrivateBusConnection(nullptr));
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
    // The calls that follow are waited for on this thread, so they go over a connection that
    // this thread drives itself.
    bus_ = DirectBusConnection::open(text, deadline.remainingMs());
    return bus_ != nullptr;
  }

  // Programs such as Chromium put their tree on the bus only when the session says that
  // assistive technologies are in use, and they read that when they start; a browser that is
  // already running shows its tree after its next start.
  static void enableAccessibility(GDBusConnection* session, const Deadline& deadline) {
    VariantPtr reply(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", kProperties, "Get",
                                                 g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                                                 deadline.remainingMs(), nullptr, nullptr));
    if (!reply) return;
    VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    bool enabled =
        g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
    if (enabled || deadline.remainingMs() == 0) return;
    VariantPtr(g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", kProperties, "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, deadline.remainingMs(), nullptr, nullptr));
  }

  // Sends the calls together and waits for all their replies, so that they cost the programs'
  // answering one round trip rather than one each.
  std::vector<Reply> callAll(std::vector<Call> calls, const Deadline& deadline) {
    int timeout = deadline.remainingMs();
    if (bus_ && timeout > 0) return bus_->callAll(std::move(calls), timeout);
    std::vector<Reply> replies(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].parameters) g_variant_unref(g_variant_ref_sink(calls[i].parameters));
      replies[i].timedOut = timeout == 0;
    }
    return replies;
  }

  Reply callOne(const PreparedCall& prepared, const Deadline& deadline) {
    int timeout = deadline.remainingMs();
    if (bus_ && timeout > 0) return bus_->call(prepared, timeout);
    Reply none;
    none.timedOut = timeout == 0;
    return none;
  }

  // The process behind each name on the bus (0 when the bus cannot tell), asked once per name.
  std::vector<uint32_t> processesOf(const std::vector<Ref>& programs, const Deadline& deadline) {
    std::vector<Call> calls;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (pids_.contains(programs[i].bus)) continue;
      calls.push_back(call(Ref{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", programs[i].bus.c_str()),
                           "(u)"));
      asked.push_back(i);
    }
    std::vector<Reply> replies = callAll(std::move(calls), deadline);
    for (std::size_t k = 0; k < asked.size(); ++k) {
      if (!replies[k].value) continue;
      guint32 pid = 0;
      g_variant_get(replies[k].value.get(), "(u)", &pid);
      pids_[programs[asked[k]].bus] = pid;
    }
    std::vector<uint32_t> pids;
    for (const Ref& program : programs) {
      auto known = pids_.find(program.bus);
      pids.push_back(known == pids_.end() ? 0 : known->second);
    }
    return pids;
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
    uint32_t now = facts_.tickMs();
    unreachable_[window] = now;
    if (unreachable_.size() <= kKeptWindows) return;
    // Windows whose wait is over are tried again anyway; beyond those, the longest known goes.
    std::erase_if(unreachable_, [&](const auto& miss) {
      return static_cast<uint32_t>(now - miss.second) >= kUnreachableRetryMs;
    });
    if (unreachable_.size() <= kKeptWindows) return;
    unreachable_.erase(
        std::min_element(unreachable_.begin(), unreachable_.end(), [&](const auto& a, const auto& b) {
          return static_cast<uint32_t>(now - a.second) > static_cast<uint32_t>(now - b.second);
        }));
  }

  // The window's frame and what is known of it: remembered from an earlier call while the
  // window's process stays the same, or looked for among the frames of that process's program.
  KnownWindow* frameOf(WindowId window, const Deadline& deadline) {
    uint32_t pid = facts_.processId(window);
    if (pid == 0) return nullptr;
    if (KnownWindow* known = findKnown(window)) {
      if (known->pid == pid) return known;
      forget(window);  // the id names another window now
    }
    if (auto miss = unreachable_.find(window); miss != unreachable_.end()) {
      if (static_cast<uint32_t>(facts_.tickMs() - miss->second) < kUnreachableRetryMs) return nullptr;
      unreachable_.erase(miss);
    }
    if (!connected(deadline)) return nullptr;
    std::optional<Ref> frame = lookForFrame(pid, facts_.title(window), deadline);
    if (!frame) {
      markUnreachable(window);
      return nullptr;
    }
    if (known_.size() >= kKeptWindows) known_.erase(known_.begin());
    KnownWindow known;
    known.window = window;
    known.pid = pid;
    known.frame = std::move(*frame);
    known_.push_back(std::move(known));
    return &known_.back();
  }

  std::optional<Ref> lookForFrame(uint32_t pid, const std::string& title, const Deadline& deadline) {
    std::vector<Reply> listed =
        callAll({call(Ref{kRegistry, kRootPath}, kAccessible, "GetChildren", nullptr, "(a(so))")}, deadline);
    if (!listed[0].value) return std::nullopt;
    std::vector<Ref> programs = refsIn(listed[0]);
    // Names that left the bus are never given again, so what is known of them can go.
    std::erase_if(pids_, [&](const auto& known) {
      return std::none_of(programs.begin(), programs.end(),
                          [&](const Ref& p) { return p.bus == known.first; });
    });
    std::erase_if(woken_, [&](const std::string& bus) { return !pids_.contains(bus); });
    std::vector<uint32_t> pids = processesOf(programs, deadline);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (pids[i] != pid) continue;
      std::vector<Reply> children =
          callAll({call(programs[i], kAccessible, "GetChildren", nullptr, "(a(so))")}, deadline);
      std::vector<Ref> frames = refsIn(children[0]);
      std::vector<Call> nameCalls;
      for (const Ref& frame : frames) nameCalls.push_back(nameCall(frame));
      std::vector<Reply> names = callAll(std::move(nameCalls), deadline);
      std::vector<Ref> candidates;
      std::optional<Ref> exact;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        std::optional<std::string> name = nameIn(names[f]);
        if (!name || !frameMayBe(title, *name)) continue;
        if (*name == title && !exact) exact = frames[f];
        candidates.push_back(frames[f]);
      }
      if (candidates.size() == 1) return candidates.front();
      if (candidates.empty()) continue;
      // Several windows show the same page. The one in front is the active one; a private
      // window's frame never has exactly the title, so it wins only when it is active.
      std::vector<Call> stateCalls;
      for (const Ref& frame : candidates)
        stateCalls.push_back(call(frame, kAccessible, "GetState", nullptr, "(au)"));
      std::vector<Reply> states = callAll(std::move(stateCalls), deadline);
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (isActive(states[c])) return candidates[c];
      }
      return exact ? exact : candidates.front();
    }
    return std::nullopt;
  }

  WindowFacts facts_;
  std::unique_ptr<DirectBusConnection> bus_;
  gint64 triedAtUs_ = 0;
  bool askedToEnable_ = false;
  std::map<std::string, uint32_t> pids_;
  std::set<std::string> woken_;
  std::vector<KnownWindow> known_;
  std::map<WindowId, uint32_t> unreachable_;
  std::map<AddressBarId, WindowId> bars_;
  AddressBarId lastBar_ = 0;
};

}  // namespace

std::unique_ptr<AccessibilityTree> openAccessibilityTree(WindowFacts facts) {
  return std::make_unique<AtspiTree>(std::move(facts));
}

}  // namespace lumora
