#include "pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace lumora::devserver {

namespace {

namespace fs = std::filesystem;

struct Identity {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

Identity databaseUser() {
  Identity identity;
  if (geteuid() != 0) return identity;
  // PostgreSQL refuses to run as root.
  for (const char* name : {"postgres", "nobody"}) {
    if (passwd* entry = getpwnam(name)) {
      identity.drop = true;
      identity.uid = entry->pw_uid;
      identity.gid = entry->pw_gid;
      return identity;
    }
  }
  return identity;
}

// The bin folder of the newest PostgreSQL installed the Debian way, or LUMORA_PG_BINDIR.
std::optional<fs::path> postgresBinDir() {
  if (const char* given = getenv("LUMORA_PG_BINDIR"); given && *given) return fs::path(given);
  std::optional<fs::path> best;
  int bestVersion = -1;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion && fs::exists(entry.path() / "bin" / "postgres")) {
      bestVersion = version;
      best = entry.path() / "bin";
    }
  }
  return best;
}

// Starts argv as the database user with output to logPath; with pdeathSignal the child gets that
// signal if this process ends first.
pid_t spawn(const Identity& identity, const std::vector<std::string>& argv, const std::string& logPath,
            int pdeathSignal) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  int null = open("/dev/null", O_RDONLY);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  if (null >= 0) dup2(null, 0);
  if (identity.drop) {
    if (setgroups(0, nullptr) != 0 || setgid(identity.gid) != 0 || setuid(identity.uid) != 0) _exit(126);
  }
  // Set after the change of user, which clears it.
  if (pdeathSignal) prctl(PR_SET_PDEATHSIG, pdeathSignal);
  execv(args[0], args.data());
  _exit(127);
}

bool runToEnd(const Identity& identity, const std::vector<std::string>& argv, const std::string& logPath) {
  pid_t pid = spawn(identity, argv, logPath, SIGKILL);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void chownTree(const fs::path& path, const Identity& identity) {
  if (!identity.drop) return;
  if (chown(path.c_str(), identity.uid, identity.gid) != 0) return;
}

}  // namespace

Result<std::unique_ptr<TempCluster>> TempCluster::start(const std::string& parent) {
  auto bin = postgresBinDir();
  if (!bin) return failure("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/postgres)");
  std::string base = parent;
  if (base.empty()) base = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  Identity identity = databaseUser();
  // The database user must be able to pass through the parent folder; a private one (a
  // root-only TMPDIR) would make initdb fail, so the shared /tmp serves instead.
  std::error_code statError;
  if (identity.drop &&
      (fs::status(base, statError).permissions() & fs::perms::others_exec) == fs::perms::none) {
    base = "/tmp";
  }
  std::string pattern = base + "/lumora-devserver-XXXXXX";
  if (!mkdtemp(pattern.data())) return failure("cannot create a folder in " + base);

  std::unique_ptr<TempCluster> cluster(new TempCluster());
  cluster->folder_ = pattern;
  fs::path folder = pattern;
  fs::path data = folder / "data";
  fs::path socket = folder / "socket";
  std::string log = (folder / "postgres.log").string();
  chownTree(folder, identity);
  // The database user must be able to reach the folder when it lies below a private one.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);

  // initdb is the slow part of a start (about a second); a cluster made once is kept as a
  // template beside the temporary folders and copied for every later start.
  std::string version = bin->parent_path().filename().string();
  fs::path templ = fs::path(base) / ("lumora-pg-template-" + version + "-" + std::to_string(geteuid()));
  bool copied = fs::exists(templ / "PG_VERSION") &&
                runToEnd(identity, {"/bin/cp", "-a", templ.string(), data.string()}, log);
  if (!copied) {
    std::error_code ignored;
    fs::remove_all(data, ignored);
    if (!runToEnd(identity,
                  {(*bin / "initdb").string(), "-D", data.string(), "-A", "trust", "-U", "lumora", "-E",
                   "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                  log)) {
      return failure("initdb failed; see " + log);
    }
    std::string staging = (fs::path(base) / ("lumora-pg-template-" + version + "-XXXXXX")).string();
    if (mkdtemp(staging.data())) {
      chownTree(staging, identity);
      bool made = runToEnd(identity, {"/bin/cp", "-a", data.string() + "/.", staging}, log);
      std::error_code error;
      if (made) fs::rename(staging, templ, error);
      if (!made || error) fs::remove_all(staging, ignored);
    }
  }
  fs::create_directory(socket);
  chownTree(socket, identity);

  cluster->pid_ = spawn(identity,
                        {(*bin / "postgres").string(), "-D", data.string(), "-k", socket.string(), "-c",
                         "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                         "full_page_writes=off", "-c", "shared_buffers=16MB", "-c", "max_connections=40"},
                        log, SIGQUIT);
  if (cluster->pid_ < 0) return failure("cannot start postgres");
  cluster->conninfo_ = "host=" + socket.string() + " port=5432 user=lumora dbname=postgres";
  return cluster;
}

TempCluster::~TempCluster() {
  if (pid_ > 0) {
    // A fast shutdown: running statements are cancelled, nothing is kept anyway.
    kill(pid_, SIGINT);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

}  // namespace lumora::devserver
