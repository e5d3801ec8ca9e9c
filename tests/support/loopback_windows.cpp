#include <winsock2.h>

#include <utility>

#include "support/loopback.h"

namespace lumora::testing {
namespace {

SOCKET socketOf(intptr_t handle) { return static_cast<SOCKET>(handle); }
constexpr intptr_t kNone = static_cast<intptr_t>(INVALID_SOCKET);

// Winsock is started once for the test program and left running until it ends.
void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, kNone)), ended_(other.ended_) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, kNone);
    ended_ = other.ended_;
  }
  return *this;
}

LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::close() {
  if (socket_ != kNone) ::closesocket(socketOf(socket_));
  socket_ = kNone;
}

// Under Wine a read that waits is not woken when another thread shuts the socket down, so reads
// wait in short steps and look at the flag shutdown() sets in between.
std::size_t LoopbackConnection::read(char* buffer, std::size_t size) {
  for (;;) {
    if (ended_->load()) return 0;
    WSAPOLLFD poll{socketOf(socket_), POLLRDNORM, 0};
    int ready = ::WSAPoll(&poll, 1, 50);
    if (ready < 0) return 0;
    if (ready > 0) break;
  }
  const int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
  int n = ::recv(socketOf(socket_), buffer, chunk, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool LoopbackConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = bytes.size() > 1u << 30 ? 1 << 30 : static_cast<int>(bytes.size());
    int n = ::send(socketOf(socket_), bytes.data(), chunk, 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackConnection::reset() {
  linger hard{1, 0};
  ::setsockopt(socketOf(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  close();
}

void LoopbackConnection::shutdown() {
  ended_->store(true);
  ::shutdown(socketOf(socket_), SD_BOTH);
}

LoopbackListener::LoopbackListener(int port) : socket_(kNone) {
  startWinsock();
  socket_ = static_cast<intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (socket_ == kNone) return;
  // The listener alone owns its port: another program may not bind it as well.
  BOOL exclusive = TRUE;
  ::setsockopt(socketOf(socket_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (::bind(socketOf(socket_), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::listen(socketOf(socket_), SOMAXCONN) == 0 &&
      ::getsockname(socketOf(socket_), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

LoopbackListener::~LoopbackListener() {
  if (socket_ != kNone) ::closesocket(socketOf(socket_));
}

std::optional<LoopbackConnection> LoopbackListener::accept() {
  SOCKET connection = ::accept(socketOf(socket_), nullptr, nullptr);
  if (connection == INVALID_SOCKET) return std::nullopt;
  return LoopbackConnection(static_cast<intptr_t>(connection));
}

// Closing the listening socket makes a blocked accept() fail on Windows; the handle is then left
// as it is until the destructor, which finds it closed.
void LoopbackListener::stop() {
  SOCKET listening = socketOf(socket_.exchange(kNone));
  if (listening != INVALID_SOCKET) ::closesocket(listening);
}

}  // namespace lumora::testing
