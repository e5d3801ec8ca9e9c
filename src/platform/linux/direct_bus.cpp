#include "platform/linux/direct_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <map>
#include <optional>
#include <string_view>

namespace lumora {
namespace {

// Every message has a fixed header of 16 bytes, which says how long the whole message is.
constexpr std::size_t kFixedHeaderBytes = 16;
// The replies read here are names, lists of objects and texts; a message beyond this is not one
// of them, and reading it would only grow the buffer.
constexpr gssize kMaxMessageBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxAuthLineBytes = 512;

gint64 endAfter(int timeoutMs) { return g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000; }

int remainingMs(gint64 endUs) {
  gint64 left = endUs - g_get_monotonic_time();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

std::size_t aligned(std::size_t at, std::size_t boundary) {
  return (at + boundary - 1) / boundary * boundary;
}

// Unsigned 32-bit numbers of a message, in the byte order its first byte names.
class Numbers {
 public:
  explicit Numbers(std::string_view message) : message_(message), big_(message[0] == 'B') {}

  // The number at `at` once aligned, moving `at` past it; nothing past the end of `limit`.
  std::optional<guint32> read(std::size_t& at, std::size_t limit) const {
    at = aligned(at, 4);
    if (at + 4 > limit) return std::nullopt;
    guint32 value = 0;
    for (int k = 0; k < 4; ++k) {
      auto byte = static_cast<guint32>(static_cast<unsigned char>(message_[at + (big_ ? k : 3 - k)]));
      value = value << 8 | byte;
    }
    at += 4;
    return value;
  }

 private:
  std::string_view message_;
  bool big_;
};

void setSerial(std::string& bytes, std::size_t message, guint32 serial) {
  bool big = bytes[message] == 'B';
  for (int k = 0; k < 4; ++k) {
    int shift = 8 * (big ? 3 - k : k);
    bytes[message + 8 + k] = static_cast<char>((serial >> shift) & 0xFF);
  }
}

// The header fields a reply of one string is told by.
struct ReplyFields {
  guint32 replySerial = 0;
  std::string_view signature;
};

// The header's fields between `at` and `fieldsEnd`, each a code and a value of one simple type;
// nothing when they are of another form or no reply serial is among them.
std::optional<ReplyFields> replyFieldsIn(std::string_view message, const Numbers& numbers, std::size_t at,
                                         std::size_t fieldsEnd) {
  std::optional<guint32> replySerial;
  std::string_view signature;
  // A field given twice is read by GIO as its last value, whatever its type: such a message is
  // left to GIO's reading, so that both read it alike.
  std::bitset<256> seen;
  while (at = aligned(at, 8), at < fieldsEnd) {
    if (at + 4 > fieldsEnd || message[at + 1] != 1 || message[at + 3] != '\0') return std::nullopt;
    auto code = static_cast<unsigned char>(message[at]);
    if (seen.test(code)) return std::nullopt;
    seen.set(code);
    char type = message[at + 2];
    at += 4;
    if (type == 'u') {
      std::optional<guint32> value = numbers.read(at, fieldsEnd);
      if (!value) return std::nullopt;
      if (code == G_DBUS_MESSAGE_HEADER_FIELD_REPLY_SERIAL) replySerial = value;
    } else if (type == 's' || type == 'o') {
      std::optional<guint32> length = numbers.read(at, fieldsEnd);
      if (!length || *length >= fieldsEnd - at) return std::nullopt;
      at += *length + 1;
    } else if (type == 'g') {
      if (at >= fieldsEnd) return std::nullopt;
      auto length = static_cast<unsigned char>(message[at]);
      if (at + 1 + length >= fieldsEnd) return std::nullopt;
      if (code == G_DBUS_MESSAGE_HEADER_FIELD_SIGNATURE) signature = message.substr(at + 1, length);
      at += 1 + length + 1;
    } else {
      return std::nullopt;
    }
  }
  if (!replySerial) return std::nullopt;
  return ReplyFields{*replySerial, signature};
}

// A reply whose body is one string (a text, a name) read straight from its bytes; nothing when
// the message is of another form, which is then read in full. Most replies a tick waits for are
// of this form, and building a message object for each costs more than the rest of the call.
std::optional<BusAnswer> stringReplyIn(std::string_view message) {
  if (message.size() < kFixedHeaderBytes || (message[0] != 'l' && message[0] != 'B')) return std::nullopt;
  if (message[1] != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
  Numbers numbers(message);
  std::size_t at = 4;
  std::optional<guint32> bodyLength = numbers.read(at, message.size());
  at = 12;
  std::optional<guint32> fieldsLength = numbers.read(at, message.size());
  if (!bodyLength || !fieldsLength) return std::nullopt;
  std::size_t fieldsEnd = kFixedHeaderBytes + *fieldsLength;
  std::size_t bodyStart = aligned(fieldsEnd, 8);
  if (bodyStart > message.size() || message.size() - bodyStart != *bodyLength) return std::nullopt;
  std::optional<ReplyFields> fields = replyFieldsIn(message, numbers, at, fieldsEnd);
  if (!fields || fields->signature != "s") return std::nullopt;
  at = bodyStart;
  std::optional<guint32> length = numbers.read(at, message.size());
  if (!length || *length != message.size() - at - 1 || message.back() != '\0') return std::nullopt;
  // Texts on the bus are UTF-8 without NUL, as a GVariant string must be.
  if (!g_utf8_validate(message.data() + at, *length, nullptr)) return std::nullopt;
  return BusAnswer{.isReply = true,
                   .succeeded = true,
                   .replySerial = fields->replySerial,
                   .body = VariantPtr(g_variant_ref_sink(g_variant_new("(s)", message.data() + at)))};
}

}  // namespace

std::optional<BusAnswer> readBusAnswer(std::string_view message) {
  if (std::optional<BusAnswer> answer = stringReplyIn(message)) return answer;
  GDBusMessage* parsed =
      g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(const_cast<char*>(message.data())),
                                   message.size(), G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  BusAnswer answer;
  // The type from the message's own byte: the protocol lets messages of types unknown to GIO's
  // enumeration through, to be passed over, and such a value is no GDBusMessageType.
  auto type = static_cast<unsigned char>(message[1]);
  answer.isReply = type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR;
  answer.succeeded = type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
  answer.replySerial = g_dbus_message_get_reply_serial(parsed);
  if (GVariant* body = g_dbus_message_get_body(parsed); body && answer.succeeded)
    answer.body.reset(g_variant_ref(body));
  g_object_unref(parsed);
  return answer;
}

std::unique_ptr<DirectBusConnection> DirectBusConnection::open(const std::string& address, int timeoutMs) {
  gint64 endUs = endAfter(timeoutMs);
  GIOStream* stream = g_dbus_address_get_stream_sync(address.c_str(), nullptr, nullptr, nullptr);
  if (!stream) return nullptr;
  if (!G_IS_SOCKET_CONNECTION(stream)) {
    g_object_unref(stream);
    return nullptr;
  }
  // The socket is non-blocking: GSocket makes it so.
  int fd = g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)));
  std::unique_ptr<DirectBusConnection> connection(new DirectBusConnection(stream, fd));
  if (!connection->authenticate(endUs)) return nullptr;
  // A bus answers nothing else before it has been greeted.
  std::vector<BusReply> hello = connection->callAll(
      {{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", nullptr, "(s)"}},
      remainingMs(endUs));
  if (!hello[0].value) return nullptr;
  return connection;
}

DirectBusConnection::~DirectBusConnection() { g_object_unref(stream_); }

// The EXTERNAL mechanism: the bus knows the peer's user from the socket, and the client names
// the same user, in hex of its decimal digits.
bool DirectBusConnection::authenticate(gint64 endUs) {
  std::string uid = std::to_string(getuid());
  if (!sendAll(std::string(1, '\0') + "AUTH EXTERNAL " + hex(uid) + "\r\n", endUs)) return false;
  std::size_t end = std::string::npos;
  while ((end = input_.find("\r\n")) == std::string::npos) {
    if (input_.size() > kMaxAuthLineBytes || !receive(endUs)) {
      close();
      return false;
    }
  }
  bool accepted = input_.starts_with("OK ");
  // The bus sends nothing more until it has had BEGIN and a message.
  input_.erase(0, end + 2);
  if (!accepted) {
    close();
    return false;
  }
  return sendAll("BEGIN\r\n", endUs);
}

PreparedCall::PreparedCall(BusCall call) : replyType_(call.replyType ? call.replyType : "") {
  GDBusMessage* message = g_dbus_message_new_method_call(call.destination.c_str(), call.path.c_str(),
                                                         call.interface, call.method);
  if (call.parameters) g_dbus_message_set_body(message, call.parameters);
  g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  g_dbus_message_set_serial(message, 1);  // each sending sets its own
  gsize size = 0;
  guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  g_object_unref(message);
  if (!blob) return;
  bytes_.assign(reinterpret_cast<const char*>(blob), size);
  g_free(blob);
}

std::vector<BusReply> DirectBusConnection::callAll(std::vector<BusCall> calls, int timeoutMs) {
  std::vector<PreparedCall> prepared;
  prepared.reserve(calls.size());
  for (BusCall& call : calls) prepared.emplace_back(std::move(call));
  std::vector<const PreparedCall*> pointers;
  for (const PreparedCall& call : prepared) pointers.push_back(&call);
  return exchange(pointers, timeoutMs);
}

BusReply DirectBusConnection::call(const PreparedCall& call, int timeoutMs) {
  return std::move(exchange({&call}, timeoutMs).front());
}

std::vector<BusReply> DirectBusConnection::exchange(const std::vector<const PreparedCall*>& calls,
                                                    int timeoutMs) {
  gint64 endUs = endAfter(timeoutMs);
  std::vector<BusReply> replies(calls.size());
  std::map<guint32, std::size_t> waiting;  // serial → call
  std::string out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i]->valid()) continue;  // a call that cannot be written fails alone
    if (++lastSerial_ == 0) ++lastSerial_;
    std::size_t at = out.size();
    out += calls[i]->bytes_;
    setSerial(out, at, lastSerial_);
    waiting[lastSerial_] = i;
  }
  if (closed_ || !sendAll(out, endUs)) {
    for (auto [serial, i] : waiting) replies[i].timedOut = !closed_;
    return replies;
  }

  while (!waiting.empty()) {
    // Every whole message received so far; what is not a reply to a waiting call (the bus's
    // greeting signals, a reply that came after its call gave up) is passed over.
    while (input_.size() >= kFixedHeaderBytes && !closed_) {
      auto* data = reinterpret_cast<guchar*>(input_.data());
      gssize needed = g_dbus_message_bytes_needed(data, kFixedHeaderBytes, nullptr);
      if (needed < 0 || needed > kMaxMessageBytes) {
        close();
        break;
      }
      if (input_.size() < static_cast<std::size_t>(needed)) break;
      std::string_view message(input_.data(), static_cast<std::size_t>(needed));
      std::optional<BusAnswer> answer = readBusAnswer(message);
      if (!answer) {
        close();  // not a message of the protocol
        break;
      }
      if (auto call = waiting.find(answer->replySerial); answer->isReply && call != waiting.end()) {
        std::size_t i = call->second;
        waiting.erase(call);
        const std::string& expected = calls[i]->replyType_;
        GVariant* body = answer->body.get();
        if (answer->succeeded && body &&
            (expected.empty() || g_variant_is_of_type(body, G_VARIANT_TYPE(expected.c_str()))))
          replies[i].value = std::move(answer->body);
      }
      input_.erase(0, message.size());
    }
    if (closed_ || waiting.empty()) break;
    if (!receive(endUs)) break;
  }
  for (auto [serial, i] : waiting) replies[i].timedOut = !closed_;
  return replies;
}

bool DirectBusConnection::sendAll(const std::string& bytes, gint64 endUs) {
  std::size_t sent = 0;
  while (sent < bytes.size() && !closed_) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A bus that takes no bytes for so long is stuck, and a message cut short would leave the
      // stream unreadable to it: the connection is given up.
      if (!waitFor(POLLOUT, endUs)) close();
    } else {
      close();
    }
  }
  return !closed_;
}

bool DirectBusConnection::waitFor(short events, gint64 endUs) {
  for (;;) {
    pollfd ready{fd_, events, 0};
    int n = ::poll(&ready, 1, remainingMs(endUs));
    if (n > 0) return true;  // readiness or an error, which the next read or write reports
    if (n == 0) return false;
    if (errno != EINTR) {
      close();
      return false;
    }
  }
}

bool DirectBusConnection::receive(gint64 endUs) {
  char buffer[16384];
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      input_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(POLLIN, endUs)) return false;
      continue;
    }
    close();  // the bus closed the connection, or it failed
    return false;
  }
}

void DirectBusConnection::close() {
  if (closed_) return;
  closed_ = true;
  g_io_stream_close(stream_, nullptr, nullptr);
  input_.clear();
}

DirectBusConnection* SessionDirectBus::get() {
  if (bus_ && !bus_->closed()) return bus_.get();
  bus_.reset();
  gint64 now = g_get_monotonic_time();
  if (triedAtUs_ != 0 && now - triedAtUs_ < kBusReconnectDelayUs) return nullptr;
  triedAtUs_ = now;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  bus_ = DirectBusConnection::open(address, timeoutMs_);
  g_free(address);
  return bus_.get();
}

}  // namespace lumora
