#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/loopback.h"

namespace lumora::testing {

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), ended_(other.ended_) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
    ended_ = other.ended_;
  }
  return *this;
}

LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::close() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
  socket_ = -1;
}

std::size_t LoopbackConnection::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(socket_), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool LoopbackConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackConnection::reset() {
  linger hard{1, 0};
  ::setsockopt(static_cast<int>(socket_), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close();
}

// On Linux shutting the socket down wakes a read that waits on it.
void LoopbackConnection::shutdown() {
  ended_->store(true);
  ::shutdown(static_cast<int>(socket_), SHUT_RDWR);
}

LoopbackListener::LoopbackListener(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const int fd = static_cast<int>(socket_.load());
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 128) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

LoopbackListener::~LoopbackListener() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_.load()));
}

std::optional<LoopbackConnection> LoopbackListener::accept() {
  for (;;) {
    int connection = ::accept4(static_cast<int>(socket_.load()), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return LoopbackConnection(connection);
    if (errno != EINTR) return std::nullopt;
  }
}

// Shutting the listening socket down wakes a thread blocked in accept() on Linux.
void LoopbackListener::stop() { ::shutdown(static_cast<int>(socket_.load()), SHUT_RDWR); }

}  // namespace lumora::testing
