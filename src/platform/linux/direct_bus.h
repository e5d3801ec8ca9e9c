#pragma once

// A connection to a D-Bus bus that the calling thread drives itself. A GDBus connection reads and
// writes on a thread of its own and hands every message across to the caller and back; for the
// few small calls a tick waits for, those hand-overs cost more than the calls. Here GIO still
// makes and reads the messages, and they are sent and received on the caller's thread, which
// waits for its replies with poll. One thread uses a connection at a time.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/private_bus.h"

namespace lumora {

// A method call: where it goes, what it asks and the type of the reply it expects.
struct BusCall {
  std::string destination;
  std::string path;
  const char* interface = nullptr;
  const char* method = nullptr;
  GVariant* parameters = nullptr;  // floating or null; the call consumes it
  const char* replyType = nullptr;
};

// The reply of a call: its body when the call succeeded with the expected type, and whether it
// failed by running out of time (no value and not timed out: the peer answered with an error, or
// the connection is gone).
struct BusReply {
  VariantPtr value;
  bool timedOut = false;
};

// What a message received from the bus answers: whether it is a reply (a return or an error),
// to which call, and a return's body.
struct BusAnswer {
  bool isReply = false;
  bool succeeded = false;
  guint32 replySerial = 0;
  VariantPtr body;
};

// Reads one whole message (as long as g_dbus_message_bytes_needed says); nothing when the bytes
// are not a message of the protocol.
std::optional<BusAnswer> readBusAnswer(std::string_view message);

// A call written out once, to be sent as often as wanted: a tick that asks the same object the
// same question every time (a window's address bar for its text) pays for making the message
// only once.
class PreparedCall {
 public:
  explicit PreparedCall(BusCall call);
  // Whether the call could be written out; one that could not fails each time it is made.
  bool valid() const { return !bytes_.empty(); }

 private:
  friend class DirectBusConnection;
  std::string bytes_;  // the whole message, its serial set when it is sent
  std::string replyType_;
};

class DirectBusConnection {
 public:
  // Connects to the bus at `address` (a D-Bus address such as "unix:path=..."), authenticates and
  // introduces itself to the bus, within `timeoutMs`; null when any of that fails.
  static std::unique_ptr<DirectBusConnection> open(const std::string& address, int timeoutMs);

  ~DirectBusConnection();
  DirectBusConnection(const DirectBusConnection&) = delete;
  DirectBusConnection& operator=(const DirectBusConnection&) = delete;

  // Sends the calls together and waits until each has its reply or `timeoutMs` has passed; a
  // reply per call, in the calls' order. Programs on the bus are never started by a call.
  std::vector<BusReply> callAll(std::vector<BusCall> calls, int timeoutMs);
  BusReply call(const PreparedCall& call, int timeoutMs);

  // Whether the bus has gone away (or spoke what cannot be read); a closed connection answers
  // no call.
  bool closed() const { return closed_; }

 private:
  explicit DirectBusConnection(GIOStream* stream, int fd) : stream_(stream), fd_(fd) {}

  bool authenticate(gint64 endUs);
  std::vector<BusReply> exchange(const std::vector<const PreparedCall*>& calls, int timeoutMs);
  bool sendAll(const std::string& bytes, gint64 endUs);
  // Waits until the socket is ready for `events` or the time ends; false when it ended first or
  // the socket failed.
  bool waitFor(short events, gint64 endUs);
  // Reads what has arrived into input_, waiting for it until `endUs`; false when nothing came in
  // time or the connection ended.
  bool receive(gint64 endUs);
  void close();

  GIOStream* stream_;  // owns the socket
  int fd_;
  bool closed_ = false;
  guint32 lastSerial_ = 0;
  std::string input_;  // bytes received and not yet read as messages
};

// The session bus over a connection of the caller's thread, made on first need and again after the
// bus went away, but not more often than every kBusReconnectDelayUs.
class SessionDirectBus {
 public:
  explicit SessionDirectBus(int timeoutMs) : timeoutMs_(timeoutMs) {}
  // The connection; null while the bus cannot be reached.
  DirectBusConnection* get();

 private:
  int timeoutMs_;
  std::unique_ptr<DirectBusConnection> bus_;
  gint64 triedAtUs_ = 0;
};

}  // namespace lumora
