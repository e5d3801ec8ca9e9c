// lumora-devserver: the local stand-in for the site, the auth interface and the table interface,
// keeping its data in PostgreSQL. A developer and test tool; it listens on loopback only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "database.h"
#include "http_server.h"
#include "pg_cluster.h"
#include "server.h"
#include "site_crypto.h"

namespace {

using namespace lumora::devserver;

constexpr const char* kUsage =
    "usage: lumora-devserver [--port N] [--host 127.0.0.1|::1] [--db CONNINFO] [--cluster-parent DIR]\n"
    "                        [--public-url URL] [--schema FILE] [--web-dir DIR]\n"
    "                        [--idle-ms N] [--request-ms N]\n"
    "Without --db a throwaway PostgreSQL cluster is started and removed at the end.\n"
    "The admin token and the anon key come from LUMORA_DEVSERVER_ADMIN_TOKEN and\n"
    "LUMORA_DEVSERVER_ANON_KEY, or are made at random.\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string db;
  std::string clusterParent;
  std::string publicUrl;
  std::string schema = LUMORA_DEVSERVER_SCHEMA;
  std::string webDir = LUMORA_DEVSERVER_WEB_DIR;
  ConnectionLimits limits;
};

// A whole number of milliseconds from 1 to one hour.
std::optional<std::chrono::milliseconds> milliseconds(const std::string& text) {
  // Up to seven digits and nothing else; a sign is refused by the range.
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.size() > 7 || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 3600000) return std::nullopt;
  return std::chrono::milliseconds(value);
}

// Only an address literal of the loopback network: a name would be resolved by whoever controls
// the resolver, and "127.x" as a prefix also lets names like "127.example.org" through.
bool isLoopbackLiteral(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Every idle connection holds a descriptor; the usual soft limit of 1024 would end a test with a
// few hundred of them early, so the soft limit is raised as far as allowed.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    if (arg == "--port") {
      options.port = std::atoi(value.c_str());
      if (options.port < 0 || options.port > 65535) return std::nullopt;
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--db") {
      options.db = value;
    } else if (arg == "--cluster-parent") {
      options.clusterParent = value;
    } else if (arg == "--public-url") {
      options.publicUrl = value;
    } else if (arg == "--schema") {
      options.schema = value;
    } else if (arg == "--web-dir") {
      options.webDir = value;
    } else if (arg == "--idle-ms" || arg == "--request-ms") {
      auto limit = milliseconds(value);
      if (!limit) return std::nullopt;
      (arg == "--idle-ms" ? options.limits.idle : options.limits.request) = *limit;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

std::string secretFromEnv(const char* name) {
  const char* value = getenv(name);
  return value && *value ? std::string(value) : randomToken();
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (!isLoopbackLiteral(options->host)) {
    std::cerr << "lumora-devserver: refusing to listen on " << options->host << ": loopback addresses only\n";
    return 2;
  }

  // Signals are taken by one thread, so the server can stop cleanly and take its cluster along.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  std::unique_ptr<TempCluster> cluster;
  std::string conninfo = options->db;
  if (conninfo.empty()) {
    auto started = TempCluster::start(options->clusterParent);
    if (!started) {
      std::cerr << "lumora-devserver: " << started.error() << "\n";
      return 1;
    }
    cluster = std::move(*started);
    conninfo = cluster->conninfo();
  }
  auto db = Database::open(conninfo, 6, 30000);
  if (!db) {
    std::cerr << "lumora-devserver: " << db.error() << "\n";
    return 1;
  }
  {
    std::ifstream in(options->schema, std::ios::binary);
    std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (schema.empty()) {
      std::cerr << "lumora-devserver: cannot read the schema " << options->schema << "\n";
      return 1;
    }
    auto conn = (*db)->acquire();
    if (auto applied = conn->execScript("SET client_min_messages = warning;\n" + schema); !applied) {
      std::cerr << "lumora-devserver: schema: " << applied.error().message << "\n";
      return 1;
    }
  }

  ServerContext context;
  context.db = db->get();
  context.adminToken = secretFromEnv("LUMORA_DEVSERVER_ADMIN_TOKEN");
  context.anonKey = secretFromEnv("LUMORA_DEVSERVER_ANON_KEY");
  context.webDir = options->webDir;
  HttpServer server(context, options->limits);
  auto port = server.bind(options->host, options->port);
  if (!port) {
    std::cerr << "lumora-devserver: cannot listen on " << options->host << ":" << options->port << "\n";
    return 1;
  }
  std::string host = options->host.find(':') != std::string::npos ? "[" + options->host + "]" : options->host;
  std::string url = "http://" + host + ":" + std::to_string(*port);
  context.publicUrl = options->publicUrl.empty() ? url : options->publicUrl;

  // A stop signal ends the server through this thread. It is joined before the server goes away,
  // so it never touches a server that is being destroyed.
  std::thread stopper([&server, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  });

  std::printf("lumora-devserver: ready url=%s\n", url.c_str());
  std::printf("site:        %s/ (connect page %s/en/connect)\n", url.c_str(), url.c_str());
  std::printf("backend:     %s/rest/v1/ and %s/auth/v1/\n", url.c_str(), url.c_str());
  std::printf("admin:       %s/admin/ (header X-Admin-Token)\n", url.c_str());
  std::printf("admin token: %s\n", context.adminToken.c_str());
  std::printf("anon key:    %s\n", context.anonKey.c_str());
  std::fflush(stdout);

  server.run();
  // When the server ended on its own the thread still waits for a signal: it gets one.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  context.wakeDelayed();
  return 0;
}
