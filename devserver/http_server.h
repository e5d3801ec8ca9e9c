#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server.h"

namespace lumora::devserver {

// The HTTP side of the server, on one loopback address. Every request goes to handleRequest.
class HttpServer {
 public:
  explicit HttpServer(ServerContext& context);
  ~HttpServer();
  // Binds to the address and port (0: any free port); gives the port, or nothing.
  std::optional<int> bind(const std::string& host, int port);
  // Serves until stop() is called from another thread.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::devserver
