#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http_parser.h"
#include "util/text.h"

namespace lumora::devserver {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr std::size_t kReadChunk = 64 * 1024;
// After a refusal the rest of what the client is still sending is read and dropped for a while,
// so that it gets to read the refusal instead of a connection reset; past these it is cut off.
constexpr std::size_t kMaxDrainBytes = 16 * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
// When no descriptor is left for a new connection, accepting pauses this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

std::string addressText(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

// The reply as it goes on the wire. Statuses that carry no body get no length either.
std::string formatReply(const HttpResponse& response, bool keepAlive, bool http10, bool headOnly) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos)
      continue;
    out += name + ": " + value + "\r\n";
  }
  bool bodyless = response.status < 200 || response.status == 204 || response.status == 304;
  if (!bodyless) {
    if (!response.body.empty() || !response.contentType.empty()) {
      out += "Content-Type: " +
             (response.contentType.empty() ? std::string("text/plain") : response.contentType) + "\r\n";
    }
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  if (!keepAlive) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  if (!bodyless && !headOnly) out += response.body;
  return out;
}

// One client connection, owned by the event loop.
struct Peer {
  enum class State {
    kReading,   // waiting for (the rest of) a request
    kHandling,  // a worker has the request
    kWriting,   // the reply is going out
    kDraining,  // the reply is out; what still arrives is dropped until the client closes
  };

  int fd = -1;
  State state = State::kReading;
  std::string in;           // received and not yet used
  std::size_t scanned = 0;  // bytes of `in` already searched for a line end
  bool requestStarted = false;
  std::optional<RequestHead> head;
  BodyPlan plan;
  std::optional<ChunkedDecoder> chunked;
  bool keepAlive = true;
  bool continueSent = false;
  std::string out;
  std::size_t written = 0;
  bool closeAfterReply = false;
  std::size_t drained = 0;
  Clock::time_point deadline;
  Clock::time_point idleSince;
  uint32_t interest = 0;
  std::string remoteAddress;
  int remotePort = 0;
};

struct Job {
  uint64_t connection;
  HttpRequest request;
};

struct Finished {
  uint64_t connection;
  HttpResponse response;
};

}  // namespace

struct HttpServer::Impl {
  Impl(ServerContext& context, ConnectionLimits limits) : context(context), limits(limits) {}

  ServerContext& context;
  ConnectionLimits limits;
  int listenFd = -1;
  int epollFd = -1;
  int wakeFd = -1;
  int localPort = 0;
  std::atomic<bool> stopping{false};
  std::unordered_map<uint64_t, Peer> connections;
  uint64_t nextId = 2;
  std::optional<Clock::time_point> acceptPausedUntil;

  std::mutex mutex;
  std::condition_variable jobReady;
  std::deque<Job> jobs;
  std::deque<Finished> finished;
  bool closing = false;
  std::vector<std::thread> workers;

  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(wakeFd, &one, sizeof one);
  }

  void setInterest(uint64_t id, Peer& connection, uint32_t events) {
    if (connection.interest == events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, connection.fd, &event);
    connection.interest = events;
  }

  void close(uint64_t id) {
    auto found = connections.find(id);
    if (found == connections.end()) return;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, found->second.fd, nullptr);
    ::close(found->second.fd);
    connections.erase(found);
  }

  // Closes the connection that has waited longest without a request, to make room.
  bool evictIdle() {
    std::optional<uint64_t> oldest;
    Clock::time_point since;
    for (const auto& [id, connection] : connections) {
      if (connection.state != Peer::State::kReading || connection.requestStarted) continue;
      if (!oldest || connection.idleSince < since) {
        oldest = id;
        since = connection.idleSince;
      }
    }
    if (!oldest) return false;
    close(*oldest);
    return true;
  }

  void acceptAll() {
    while (true) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (evictIdle()) continue;
          epoll_event event{};
          event.data.u64 = kListenId;
          epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
          acceptPausedUntil = Clock::now() + kAcceptPause;
        }
        return;
      }
      if (connections.size() >= limits.maxConnections && !evictIdle()) {
        ::close(fd);
        continue;
      }
      int on = 1;
      // Without it every reply on a kept-alive connection waits for the client's delayed ACK.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      uint64_t id = nextId++;
      Peer& connection = connections[id];
      connection.fd = fd;
      connection.remoteAddress = addressText(peer, connection.remotePort);
      connection.idleSince = Clock::now();
      connection.deadline = connection.idleSince + limits.idle;
      connection.interest = EPOLLIN;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = id;
      epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    }
  }

  // Answers the request under way with an error and closes the connection after the reply.
  bool refuse(uint64_t id, Peer& connection, const HttpError& error) {
    connection.closeAfterReply = true;
    return reply(id, connection, errorResponse(error.status, std::to_string(error.status), error.reason));
  }

  void sendContinueOnce(Peer& connection) {
    if (connection.continueSent || !connection.head || connection.head->header("Expect").empty()) return;
    connection.continueSent = true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    // Tiny and sent before anything else of the reply; a socket that cannot take it is closing.
    [[maybe_unused]] ssize_t ignored = send(connection.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
  }

  void dispatch(uint64_t id, Peer& connection, std::string body) {
    HttpRequest request;
    request.method = connection.head->method;
    const std::string& target = connection.head->target;
    std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    request.query = question == std::string::npos ? "" : target.substr(question + 1);
    request.headers = connection.head->headers;
    request.body = std::move(body);
    request.remoteAddress = connection.remoteAddress;
    request.remotePort = connection.remotePort;
    request.localPort = localPort;
    connection.state = Peer::State::kHandling;
    setInterest(id, connection, 0);
    {
      std::lock_guard lock(mutex);
      jobs.push_back({id, std::move(request)});
    }
    jobReady.notify_one();
  }

  // Moves the request under way on as far as the bytes at hand allow. False: the connection is
  // gone.
  bool advance(uint64_t id, Peer& connection) {
    if (connection.state != Peer::State::kReading) return true;
    if (!connection.requestStarted && !connection.in.empty()) {
      connection.requestStarted = true;
      connection.deadline = Clock::now() + limits.request;
    }
    if (!connection.head) {
      // The head is parsed again only when a new line end arrived, so a head sent a byte at a
      // time costs no more than a few passes over it.
      bool newLine = connection.in.find('\n', connection.scanned) != std::string::npos;
      connection.scanned = connection.in.size();
      if (!newLine) {
        if (connection.in.size() > kMaxHeadBytes)
          return refuse(id, connection, {431, "request head too large"});
        return true;
      }
      HeadParse parse = parseRequestHead(connection.in);
      if (parse.state == HeadParse::State::kIncomplete) return true;
      if (parse.state == HeadParse::State::kError) return refuse(id, connection, parse.error);
      BodyPlanResult plan = planBody(parse.head, limits.maxBody);
      connection.head = std::move(parse.head);
      connection.keepAlive = wantsKeepAlive(*connection.head);
      connection.in.erase(0, parse.length);
      if (!plan.ok) return refuse(id, connection, plan.error);
      std::string expect = connection.head->header("Expect");
      if (!expect.empty() && !equalsIgnoringAsciiCase(expect, "100-continue")) {
        return refuse(id, connection, {417, "the only expectation met is 100-continue"});
      }
      connection.plan = plan.plan;
      if (connection.plan.kind == BodyPlan::Kind::kChunked) connection.chunked.emplace(limits.maxBody);
    }
    switch (connection.plan.kind) {
      case BodyPlan::Kind::kNone:
        dispatch(id, connection, "");
        return true;
      case BodyPlan::Kind::kLength: {
        if (connection.in.size() < connection.plan.length) {
          sendContinueOnce(connection);
          return true;
        }
        std::string body = connection.in.substr(0, connection.plan.length);
        connection.in.erase(0, connection.plan.length);
        dispatch(id, connection, std::move(body));
        return true;
      }
      case BodyPlan::Kind::kChunked: {
        std::size_t used = connection.chunked->feed(connection.in);
        connection.in.erase(0, used);
        switch (connection.chunked->state()) {
          case ChunkedDecoder::State::kMore:
            sendContinueOnce(connection);
            return true;
          case ChunkedDecoder::State::kError:
            return refuse(id, connection, {400, "malformed chunked body"});
          case ChunkedDecoder::State::kTooLarge:
            return refuse(id, connection,
                          {413, "the body is larger than " + std::to_string(limits.maxBody) + " bytes"});
          case ChunkedDecoder::State::kDone:
            dispatch(id, connection, connection.chunked->takeBody());
            return true;
        }
      }
    }
    return true;
  }

  bool reply(uint64_t id, Peer& connection, const HttpResponse& response) {
    if (response.dropConnection) {
      // The client sees the connection close without any reply.
      shutdown(connection.fd, SHUT_RDWR);
      close(id);
      return false;
    }
    bool keepAlive = connection.keepAlive && !connection.closeAfterReply;
    connection.closeAfterReply = !keepAlive;
    bool http10 = connection.head && connection.head->minorVersion == 0;
    bool headOnly = connection.head && connection.head->method == "HEAD";
    connection.out = formatReply(response, keepAlive, http10, headOnly);
    connection.written = 0;
    connection.state = Peer::State::kWriting;
    connection.deadline = Clock::now() + limits.reply;
    return writeSome(id, connection);
  }

  bool writeSome(uint64_t id, Peer& connection) {
    while (connection.written < connection.out.size()) {
      ssize_t sent = send(connection.fd, connection.out.data() + connection.written,
                          connection.out.size() - connection.written, MSG_NOSIGNAL);
      if (sent > 0) {
        connection.written += static_cast<std::size_t>(sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        setInterest(id, connection, EPOLLOUT);
        return true;
      } else {
        close(id);
        return false;
      }
    }
    connection.out.clear();
    connection.out.shrink_to_fit();
    if (connection.closeAfterReply) {
      shutdown(connection.fd, SHUT_WR);
      connection.state = Peer::State::kDraining;
      connection.in.clear();
      connection.drained = 0;
      connection.deadline = Clock::now() + kDrainTime;
      setInterest(id, connection, EPOLLIN);
      return true;
    }
    connection.state = Peer::State::kReading;
    connection.head.reset();
    connection.chunked.reset();
    connection.plan = {};
    connection.continueSent = false;
    connection.requestStarted = false;
    connection.scanned = 0;
    connection.idleSince = Clock::now();
    connection.deadline = connection.idleSince + limits.idle;
    setInterest(id, connection, EPOLLIN);
    // A client may have sent its next request already.
    return connection.in.empty() || advance(id, connection);
  }

  void readSome(uint64_t id, Peer& connection) {
    char buffer[kReadChunk];
    while (connection.state == Peer::State::kReading || connection.state == Peer::State::kDraining) {
      ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) {
        // The client ended the connection (or it failed); a request cut short is dropped.
        close(id);
        return;
      }
      if (connection.state == Peer::State::kDraining) {
        connection.drained += static_cast<std::size_t>(got);
        if (connection.drained > kMaxDrainBytes) {
          close(id);
          return;
        }
        continue;
      }
      connection.in.append(buffer, static_cast<std::size_t>(got));
      if (!advance(id, connection)) return;
    }
  }

  void onEvent(uint64_t id, uint32_t events) {
    auto found = connections.find(id);
    if (found == connections.end()) return;
    Peer& connection = found->second;
    switch (connection.state) {
      case Peer::State::kReading:
      case Peer::State::kDraining:
        readSome(id, connection);
        return;
      case Peer::State::kWriting:
        if (events & (EPOLLERR | EPOLLHUP)) {
          close(id);
        } else if (events & EPOLLOUT) {
          writeSome(id, connection);
        }
        return;
      case Peer::State::kHandling:
        // Only errors are reported while a worker has the request: the client went away.
        close(id);
        return;
    }
  }

  void takeFinished() {
    std::deque<Finished> ready;
    {
      std::lock_guard lock(mutex);
      ready.swap(finished);
    }
    for (Finished& done : ready) {
      auto found = connections.find(done.connection);
      if (found == connections.end() || found->second.state != Peer::State::kHandling) continue;
      reply(done.connection, found->second, done.response);
    }
  }

  void closeExpired() {
    Clock::time_point now = Clock::now();
    std::vector<uint64_t> expired;
    for (const auto& [id, connection] : connections) {
      if (connection.state != Peer::State::kHandling && connection.deadline <= now) expired.push_back(id);
    }
    for (uint64_t id : expired) close(id);
    if (acceptPausedUntil && *acceptPausedUntil <= now) {
      acceptPausedUntil.reset();
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = kListenId;
      epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
    }
  }

  int waitMs() {
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::seconds(1);
    for (const auto& [id, connection] : connections) {
      if (connection.state != Peer::State::kHandling && connection.deadline < next)
        next = connection.deadline;
    }
    if (acceptPausedUntil && *acceptPausedUntil < next) next = *acceptPausedUntil;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::max<int64_t>(wait, 0));
  }

  void work() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        jobReady.wait(lock, [&] { return closing || !jobs.empty(); });
        if (closing) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      HttpResponse response;
      try {
        response = handleRequest(context, job.request);
      } catch (const std::exception& error) {
        response = errorResponse(500, "500", std::string("internal error: ") + error.what());
      }
      {
        std::lock_guard lock(mutex);
        finished.push_back({job.connection, std::move(response)});
      }
      wake();
    }
  }
};

HttpServer::HttpServer(ServerContext& context, ConnectionLimits limits) : impl_(new Impl(context, limits)) {}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
  }
  impl_->jobReady.notify_all();
  for (std::thread& worker : impl_->workers) worker.join();
  for (auto& [id, connection] : impl_->connections) ::close(connection.fd);
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  if (impl_->epollFd >= 0) ::close(impl_->epollFd);
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

std::optional<int> HttpServer::bind(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof v6;
  } else {
    return std::nullopt;
  }
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1024) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  int actual = 0;
  addressText(bound, actual);

  impl_->listenFd = fd;
  impl_->localPort = actual;
  impl_->epollFd = epoll_create1(EPOLL_CLOEXEC);
  impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->epollFd < 0 || impl_->wakeFd < 0) return std::nullopt;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenId;
  epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, fd, &event);
  event.data.u64 = kWakeId;
  epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wakeFd, &event);
  return actual;
}

void HttpServer::run() {
  Impl& impl = *impl_;
  if (impl.listenFd < 0) return;
  for (std::size_t i = 0; i < impl.limits.workers; ++i) impl.workers.emplace_back([&impl] { impl.work(); });
  std::vector<epoll_event> events(256);
  while (!impl.stopping) {
    int count = epoll_wait(impl.epollFd, events.data(), static_cast<int>(events.size()), impl.waitMs());
    if (count < 0 && errno != EINTR) break;
    for (int i = 0; i < count; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == kListenId) {
        impl.acceptAll();
      } else if (id == kWakeId) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t ignored = read(impl.wakeFd, &value, sizeof value);
      } else {
        impl.onEvent(id, events[i].events);
      }
    }
    impl.takeFinished();
    impl.closeExpired();
  }
}

void HttpServer::stop() {
  impl_->stopping = true;
  if (impl_->wakeFd >= 0) impl_->wake();
}

}  // namespace lumora::devserver
