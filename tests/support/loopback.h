#pragma once

// TCP on the loopback interface, for tests that stand in for a remote service: a listener on
// 127.0.0.1 and the connections it accepts. The same on every platform.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace lumora::testing {

// One accepted connection; closed when it goes out of scope.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(intptr_t socket) : socket_(socket), ended_(std::make_shared<std::atomic<bool>>(false)) {}
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection();

  // Reads what has arrived, up to `size` bytes; 0 when the peer closed or the read failed.
  std::size_t read(char* buffer, std::size_t size);
  // Writes all of `bytes`; false when the peer went away first.
  bool write(std::string_view bytes);
  // Closes the connection; the peer reads its end once it has read what was written.
  void close();
  // Closes the connection at once, without sending what is left, as a crashed server would.
  void reset();
  // Any thread: ends the connection both ways, so that a read waiting on it returns 0.
  void shutdown();

 private:
  intptr_t socket_;
  // Set by shutdown(); a read that waits looks at it (not every system wakes a waiting read when
  // its socket is shut down from another thread).
  std::shared_ptr<std::atomic<bool>> ended_;
};

// Listens on 127.0.0.1 at `port`, or at a free port when it is 0.
class LoopbackListener {
 public:
  explicit LoopbackListener(int port = 0);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  bool listening() const { return port_ != 0; }
  int port() const { return port_; }
  // Waits for the next connection; nothing once stop() was called or the listener failed.
  std::optional<LoopbackConnection> accept();
  // Any thread: makes a waiting accept() return nothing, now and from then on.
  void stop();

 private:
  // Read by accept() while stop() may replace it on another thread.
  std::atomic<intptr_t> socket_;
  int port_ = 0;
};

}  // namespace lumora::testing
