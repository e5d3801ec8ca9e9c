#include "pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// A directory itself (not a link to one), owned by `owner`, that nobody else may write to, or
// with `privateMode` not even read.
bool isOwnDirectory(const fs::path& path, uid_t owner, bool privateMode) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != owner) return false;
  return (info.st_mode & (privateMode ? 077 : 022)) == 0;
}

// The folder of this user's clusters and template, "lumora-devserver-<uid>" in `base`: made
// here with mode 0700, or 0711 when the database runs as another user who must pass through it to
// its own cluster folder. Only this user can add anything to it, so what lies inside can be
// trusted. A folder of that name that this user did not make (another owner, a link, writable by
// others), or a base where others could swap it, is never used: nothing there is trusted.
std::optional<fs::path> ownFolder(const std::string& base, const Identity& identity) {
  struct stat parent {};
  if (stat(base.c_str(), &parent) != 0) return std::nullopt;
  if ((parent.st_mode & S_IWOTH) && !(parent.st_mode & S_ISVTX)) return std::nullopt;
  fs::path folder = fs::path(base) / ("lumora-devserver-" + std::to_string(geteuid()));
  mode_t mode = identity.drop ? 0711 : 0700;
  if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return std::nullopt;
  if (!isOwnDirectory(folder, geteuid(), false)) {
    std::fprintf(stderr, "lumora-devserver: %s is not this user's own folder; it is left alone\n",
                 folder.c_str());
    return std::nullopt;
  }
  if (chmod(folder.c_str(), mode) != 0) return std::nullopt;
  return folder;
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
  std::optional<fs::path> own = ownFolder(base, identity);
  std::string pattern = own ? (*own / "cluster-XXXXXX").string() : base + "/lumora-devserver-XXXXXX";
  if (!mkdtemp(pattern.data())) return failure("cannot create a folder in " + base);

  std::unique_ptr<TempCluster> cluster(new TempCluster());
  cluster->folder_ = pattern;
  fs::path folder = pattern;
  fs::path data = folder / "data";
  fs::path socket = folder / "socket";
  std::string log = (folder / "postgres.log").string();
  chownTree(folder, identity);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);

  // initdb is the slow part of a start (about a second); a cluster made once is kept as a
  // template in the folder of our own and copied for every later start. Without that folder
  // every start runs initdb.
  std::string version = bin->parent_path().filename().string();
  uid_t databaseUid = identity.drop ? identity.uid : geteuid();
  std::optional<fs::path> templ;
  if (own) templ = *own / ("template-" + version);
  bool usable = templ && isOwnDirectory(*templ, databaseUid, true) && fs::exists(*templ / "PG_VERSION");
  bool copied = usable && runToEnd(identity, {"/bin/cp", "-a", templ->string(), data.string()}, log);
  if (!copied) {
    std::error_code ignored;
    fs::remove_all(data, ignored);
    if (!runToEnd(identity,
                  {(*bin / "initdb").string(), "-D", data.string(), "-A", "trust", "-U", "lumora", "-E",
                   "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                  log)) {
      return failure("initdb failed; see " + log);
    }
    std::string staging = templ ? templ->string() + "-XXXXXX" : "";
    if (templ && mkdtemp(staging.data())) {
      chownTree(staging, identity);
      bool made = runToEnd(identity, {"/bin/cp", "-a", data.string() + "/.", staging}, log);
      // Only this user writes in its own folder, so a template there that fails the checks was
      // left half made or damaged by an earlier run; it is replaced.
      if (made && !usable) fs::remove_all(*templ, ignored);
      std::error_code error;
      if (made) fs::rename(staging, *templ, error);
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
