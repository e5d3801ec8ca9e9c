#include "platform/linux/window_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumora {

std::optional<double> zoomOf(const Json& message) {
  const Json* zoom = member(message, "zoom");
  if (!zoom || !zoom->is_number()) return std::nullopt;
  const double level = zoom->get<double>();
  if (!(level >= 0.5 && level <= 2.0)) return std::nullopt;
  return level;
}

bool sendWindowMessage(int socket, const Json& message) {
  const std::string line = dumpCompact(message) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // A peer that is gone must not end this process with SIGPIPE.
    ssize_t written = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

bool WindowMessageReader::readFrom(int socket) {
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(socket, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

std::optional<Json> WindowMessageReader::next() {
  for (;;) {
    std::size_t end = buffer_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::optional<Json> message = parseJsonStrict(std::string_view(buffer_).substr(0, end));
    buffer_.erase(0, end + 1);
    if (message && message->is_object()) return message;
  }
}

}  // namespace lumora
