#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "server.h"

namespace lumora::devserver {

// How long a connection may take for each part of its life, and how much it may send.
struct ConnectionLimits {
  // With no request under way: a new connection before its first byte, or a kept-alive one
  // between requests. An idle connection is closed after this.
  std::chrono::milliseconds idle{5000};
  // From the first byte of a request to its last: a client that trickles its request in is cut
  // off after this, however often it sends a byte.
  std::chrono::milliseconds request{15000};
  // For the client to take the whole reply.
  std::chrono::milliseconds reply{30000};
  // Largest request body, whether announced by Content-Length or sent in chunks.
  std::size_t maxBody = 8 * 1024 * 1024;
  // Open connections at most; at the limit the longest idle one gives way to a new one.
  std::size_t maxConnections = 2048;
  // Threads that run handlers. Waiting connections use none of them.
  std::size_t workers = 32;
};

// The HTTP side of the server, on one loopback address. One thread reads and writes every
// connection without blocking; a request is handed to a worker only once it has fully arrived,
// so idle or slow clients cannot hold the workers. Every request goes to handleRequest.
class HttpServer {
 public:
  HttpServer(ServerContext& context, ConnectionLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to the address literal and port (0: any free port); gives the port, or nothing.
  std::optional<int> bind(const std::string& host, int port);
  // Serves until stop() is called from another thread.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::devserver
