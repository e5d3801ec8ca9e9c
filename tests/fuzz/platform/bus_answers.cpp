// Any bytes that the bus connection may receive as one message (as long as its header says). The
// connection reads one-string replies on its own and hands every other message to GIO; wherever
// GIO can read a message, the connection must read the same from it: the same kind of message,
// the same call answered and the same body.
#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/direct_bus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto* blob = reinterpret_cast<guchar*>(bytes.data());
  if (g_dbus_message_bytes_needed(blob, 16, nullptr) != static_cast<gssize>(size)) return 0;
  std::optional<lumora::BusAnswer> answer = lumora::readBusAnswer(bytes);
  GDBusMessage* message = g_dbus_message_new_from_blob(blob, size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  if (!message) return 0;
  if (!answer) abort();
  auto type = static_cast<unsigned char>(bytes[1]);  // of any value the protocol lets through
  bool succeeded = type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
  if (answer->succeeded != succeeded || answer->isReply != (succeeded || type == G_DBUS_MESSAGE_TYPE_ERROR))
    abort();
  if (answer->isReply && answer->replySerial != g_dbus_message_get_reply_serial(message)) abort();
  GVariant* body = succeeded ? g_dbus_message_get_body(message) : nullptr;
  if ((body == nullptr) != (answer->body == nullptr)) abort();
  if (body && !g_variant_equal(body, answer->body.get())) abort();
  g_object_unref(message);
  return 0;
}
