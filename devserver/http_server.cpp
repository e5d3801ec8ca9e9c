#include "http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lumora::devserver {

namespace {

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The library offers no way to abandon a connection from a handler, so the socket of this request
// is found by its two ports and shut down; the client then sees the connection close without
// any reply.
void dropConnection(int localPort, int remotePort) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return;
  while (dirent* entry = readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    if (portOf(local) == localPort && portOf(peer) == remotePort) {
      shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(fds);
}

}  // namespace

struct HttpServer::Impl {
  ServerContext& context;
  httplib::Server server;
};

HttpServer::HttpServer(ServerContext& context) : impl_(new Impl{context, {}}) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    HttpRequest request;
    request.method = req.method;
    size_t question = req.target.find('?');
    request.path = req.target.substr(0, question);
    request.query = question == std::string::npos ? "" : req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      // The library adds these itself; they were not sent by the client.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
        continue;
      request.headers.emplace_back(name, value);
    }
    request.body = req.body;
    request.remoteAddress = req.remote_addr;
    request.remotePort = req.remote_port;
    request.localPort = req.local_port;
    HttpResponse response = handleRequest(impl_->context, request);
    if (response.dropConnection) {
      dropConnection(req.local_port, req.remote_port);
      res.status = 500;
      res.set_header("Connection", "close");
      return;
    }
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    if (!response.body.empty() || !response.contentType.empty()) {
      res.set_content(response.body, response.contentType.empty() ? "text/plain" : response.contentType);
    }
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.set_keep_alive_max_count(100);
  // Without it every reply on a kept-alive connection waits for the client's delayed ACK.
  impl_->server.set_tcp_nodelay(true);
  impl_->server.set_read_timeout(30, 0);
  impl_->server.set_payload_max_length(8 * 1024 * 1024);
}

HttpServer::~HttpServer() = default;

std::optional<int> HttpServer::bind(const std::string& host, int port) {
  if (port == 0) {
    int bound = impl_->server.bind_to_any_port(host);
    if (bound <= 0) return std::nullopt;
    return bound;
  }
  if (!impl_->server.bind_to_port(host, port)) return std::nullopt;
  return port;
}

void HttpServer::run() { impl_->server.listen_after_bind(); }

void HttpServer::stop() { impl_->server.stop(); }

}  // namespace lumora::devserver
