#pragma once

// Connections of our own to a D-Bus bus, for the parts that read other programs over it (the
// accessibility tree, the media players).

#include <gio/gio.h>

#include <memory>

namespace lumora {

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// How long to wait before trying again to reach a bus that could not be reached.
inline constexpr gint64 kBusReconnectDelayUs = 30 * G_USEC_PER_SEC;

// A new connection to the bus at `address` (the session bus when null), owned by the caller, or
// null when it cannot be made. It is ours alone, so that losing the bus never ends the process
// (the shared session connection exits on close) and our calls never queue behind anyone else's.
GDBusConnection* openPrivateBusConnection(const char* address);

}  // namespace lumora
