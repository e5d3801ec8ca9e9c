// 100 sequential table requests to the local stand-in, as a sync cycle with a backlog makes them:
// once on one reused connection, once with a new connection for each request. The difference is
// what connection reuse saves; the time of a request on a reused connection, less the server's
// own time, is what the client adds.

#include <benchmark/benchmark.h>

#include "account/backend_client.h"
#include "support/devserver_fixture.h"

namespace lumora {
namespace {

using testing::DevServer;

constexpr int kRequests = 100;

Account benchAccount() {
  static Account account = [] {
    DevServer& server = DevServer::shared();
    server.reset();
    testing::DevUser user = server.createUser("bench@example.com");
    testing::DevSession session = server.signIn(user.id);
    server.insertRow(user.id, "devices", Json{{"id", "0a1b2c3d"}});
    return Account{server.siteUrl(),    server.anonKey(),     user.id, user.email,
                   session.accessToken, session.refreshToken, 0,       user.key};
  }();
  return account;
}

void tableRequests(benchmark::State& state, HttpRequest::Connection connection) {
  Account account = benchAccount();
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      HttpRequest request = restRequest(account, "GET", "devices?select=id&id=eq.0a1b2c3d");
      request.connection = connection;
      Result<Json> rows = getJson(sendHttp, request);
      if (!rows) {
        state.SkipWithError(rows.error().c_str());
        return;
      }
      benchmark::DoNotOptimize(rows);
    }
  }
  // Seconds per request of wall time.
  state.counters["per_request"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRequests),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HundredRequestsReusedConnection(benchmark::State& state) {
  tableRequests(state, HttpRequest::Connection::kReuse);
}
void BM_HundredRequestsNewConnectionEach(benchmark::State& state) {
  tableRequests(state, HttpRequest::Connection::kFresh);
}

BENCHMARK(BM_HundredRequestsReusedConnection)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_HundredRequestsNewConnectionEach)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace lumora
