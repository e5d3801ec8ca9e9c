// A sync cycle with a backlog of 500 segments against the local stand-in, and a steady-state
// cycle after it, each on loopback and through a relay that adds 20 ms of round trip, with
// connection reuse and with a new connection per request.
//
// The relay is a TCP proxy started here on loopback: every chunk is passed on 10 ms after it
// arrived, in each direction, and the first bytes of a new connection wait one more round trip,
// as the TCP handshake would over such a link. "requests" counts the requests of one cycle, and
// "floor_ms" is requests × round trip, the least that one request after another can take.

#include "sync/sync_cycle.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "account/backend_client.h"
#include "account/field_encryption.h"
#include "platform/crypto.h"
#include "support/devserver_fixture.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;
using testing::DevServer;

constexpr int kBacklog = 500;
constexpr auto kOneWay = std::chrono::milliseconds(10);

// Copies bytes from `from` to `to`, each chunk `delay` after it arrived.
void pump(int from, int to, Clock::duration delay, Clock::duration firstExtra) {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  bool closed = false;
  std::thread writer([&] {
    bool first = true;
    for (;;) {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return closed || !queue.empty(); });
      if (queue.empty()) break;
      auto [due, chunk] = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      if (first) due += firstExtra;
      first = false;
      std::this_thread::sleep_until(due);
      for (std::size_t at = 0; at < chunk.size();) {
        const ssize_t n = ::send(to, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
    }
    ::shutdown(to, SHUT_WR);
  });
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    std::lock_guard lock(mutex);
    if (n <= 0) {
      closed = true;
      ready.notify_one();
      break;
    }
    queue.emplace_back(Clock::now() + delay, std::string(buffer, static_cast<std::size_t>(n)));
    ready.notify_one();
  }
  writer.join();
}

// A loopback proxy to 127.0.0.1:`target` that adds kOneWay in each direction.
class DelayRelay {
 public:
  explicit DelayRelay(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { acceptLoop(); }).detach();
  }
  int port() const { return port_; }

 private:
  void acceptLoop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::thread([this, client] {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(target_));
        int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          // The handshake of a new connection costs one round trip before the request moves.
          std::thread up([&] { pump(client, server, kOneWay, 2 * kOneWay); });
          pump(server, client, kOneWay, Clock::duration::zero());
          up.join();
        }
        ::close(server);
        ::close(client);
      }).detach();
    }
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
};

struct Scene {
  Account account;
  std::vector<Segment> backlog;
};

Scene& scene() {
  static Scene made = [] {
    DevServer& server = DevServer::shared();
    server.reset();
    testing::DevUser user = server.createUser("bench@example.com");
    testing::DevSession session = server.signIn(user.id);
    const std::vector<uint8_t> key = decodeAccountKey(user.key).value();
    const std::string goal = "goal-writing";
    server.addGoal(user.id, {{"id", goal}, {"name", "Writing"}});
    const std::string rule = newUuidV4();
    server.addRule(user.id, {{"id", rule},
                             {"kind", "app"},
                             {"pattern", encryptField(key, "writer", ruleAssociatedData(rule)).value()},
                             {"goal_id", goal}});
    Scene s{Account{server.siteUrl(), server.anonKey(), user.id, user.email, session.accessToken,
                    session.refreshToken, 4102444800000, user.key},
            {}};
    int64_t at = 1767200000000;
    for (int i = 0; i < kBacklog; ++i) {
      // Every fifth segment belongs to a goal, so the backlog carries session work too.
      Segment segment{"0a1b2c3d-" + std::to_string(at),
                      at,
                      at + 45000,
                      i % 5 == 0 ? "writer" : "terminal",
                      std::nullopt,
                      "file " + std::to_string(i) + ".txt",
                      std::nullopt,
                      "a window title"};
      s.backlog.push_back(segment);
      at += 60000;
    }
    return s;
  }();
  return made;
}

int port(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

void runCycles(benchmark::State& state, bool delayed, HttpRequest::Connection connection, bool steady) {
  Scene& s = scene();
  static DelayRelay relay(port(s.account.url));
  Account account = s.account;
  if (delayed) account.url = "http://127.0.0.1:" + std::to_string(relay.port());

  std::atomic<int> requests = 0;
  CycleOptions options;
  options.connection = connection;
  options.transport = [&](const HttpRequest& request) {
    ++requests;
    return sendHttp(request);
  };
  const int64_t now = s.backlog.back().endMs + 120000;
  std::vector<Segment> segments = s.backlog;
  SyncState settled;
  if (steady && !syncCycleWith(account, "0a1b2c3d", segments, settled, now, false, options)) {
    state.SkipWithError("the backlog did not go up");
    return;
  }
  int cycles = 0;
  requests = 0;
  for (auto _ : state) {
    SyncState sync = settled;
    if (steady) segments.back().endMs += 2000;  // the segment in progress grew since the last cycle
    Result<CycleResult> result = syncCycleWith(account, "0a1b2c3d", segments, sync, now, false, options);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    ++cycles;
  }
  const double perCycle = static_cast<double>(requests) / cycles;
  state.counters["requests"] = perCycle;
  if (delayed) state.counters["floor_ms"] = perCycle * 2 * std::chrono::milliseconds(kOneWay).count();
}

void BM_BacklogLoopbackReuse(benchmark::State& s) {
  runCycles(s, false, HttpRequest::Connection::kReuse, false);
}
void BM_BacklogLoopbackFresh(benchmark::State& s) {
  runCycles(s, false, HttpRequest::Connection::kFresh, false);
}
void BM_Backlog20msReuse(benchmark::State& s) { runCycles(s, true, HttpRequest::Connection::kReuse, false); }
void BM_Backlog20msFresh(benchmark::State& s) { runCycles(s, true, HttpRequest::Connection::kFresh, false); }
void BM_SteadyLoopbackReuse(benchmark::State& s) {
  runCycles(s, false, HttpRequest::Connection::kReuse, true);
}
void BM_Steady20msReuse(benchmark::State& s) { runCycles(s, true, HttpRequest::Connection::kReuse, true); }
void BM_Steady20msFresh(benchmark::State& s) { runCycles(s, true, HttpRequest::Connection::kFresh, true); }

BENCHMARK(BM_BacklogLoopbackReuse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BacklogLoopbackFresh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Backlog20msReuse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Backlog20msFresh)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SteadyLoopbackReuse)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_Steady20msReuse)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Steady20msFresh)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace lumora
