// lumora-devserver: the local stand-in for the site, the auth interface and the table interface,
// keeping its data in PostgreSQL. A developer and test tool; it listens on loopback only.

#include <signal.h>
#include <stdlib.h>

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
    "usage: lumora-devserver [--port N] [--host 127.0.0.1] [--db CONNINFO] [--cluster-parent DIR]\n"
    "                        [--public-url URL] [--schema FILE] [--web-dir DIR]\n"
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
};

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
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
  if (!isLoopback(options->host)) {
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
  HttpServer server(context);
  auto port = server.bind(options->host, options->port);
  if (!port) {
    std::cerr << "lumora-devserver: cannot listen on " << options->host << ":" << options->port << "\n";
    return 1;
  }
  std::string host = options->host.find(':') != std::string::npos ? "[" + options->host + "]" : options->host;
  std::string url = "http://" + host + ":" + std::to_string(*port);
  context.publicUrl = options->publicUrl.empty() ? url : options->publicUrl;

  // The signal set is copied: main's frame moves on while this thread waits.
  std::thread stopper([&server, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  });
  stopper.detach();

  std::printf("lumora-devserver: ready url=%s\n", url.c_str());
  std::printf("site:        %s/ (connect page %s/en/connect)\n", url.c_str(), url.c_str());
  std::printf("backend:     %s/rest/v1/ and %s/auth/v1/\n", url.c_str(), url.c_str());
  std::printf("admin:       %s/admin/ (header X-Admin-Token)\n", url.c_str());
  std::printf("admin token: %s\n", context.adminToken.c_str());
  std::printf("anon key:    %s\n", context.anonKey.c_str());
  std::fflush(stdout);

  server.run();
  context.wakeDelayed();
  return 0;
}
