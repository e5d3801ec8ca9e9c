#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace lumora {

inline constexpr std::size_t kDefaultMaxBodyBytes = 16u << 20;

// One HTTP request as the program makes it. Proxies are never used, TLS peers are verified
// against the system's trust roots, redirects are not followed, and only http and https are
// spoken.
struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PATCH"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as it stands; nothing means no body at all
  int64_t timeoutMs = 20000;        // connecting, sending and reading the reply together
  // A reply whose body (as decoded) grows past this fails the request: no reply of the services
  // comes near it, and a peer that sends without end must not fill the memory.
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
  // Each thread keeps one connection per host open between its requests, so a worker that makes
  // many requests pays the connection and the TLS handshake once. kFresh opens a new connection
  // and closes it afterwards.
  enum class Connection { kReuse, kFresh } connection = Connection::kReuse;
};

// What arrived: the status and the whole body.
struct HttpResponse {
  uint16_t status = 0;
  std::string body;
};

// Sends the request and waits for the whole reply. An error text means no status arrived (name
// resolution, connection, TLS, time limit, broken reply). Blocks the calling thread; any thread
// may call it, and no state is shared between threads.
Result<HttpResponse> sendHttp(const HttpRequest& request);

// Whatever makes a request for the code above the platform: sendHttp in the program, a scripted
// transport in tests. Every caller that talks to the network takes one.
using HttpTransport = std::function<Result<HttpResponse>(const HttpRequest&)>;

}  // namespace lumora
