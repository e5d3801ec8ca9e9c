#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lumora::testing {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A descriptor above the numbers a child is given, so that dup2 in the child never meets itself.
int movedHigh(int fd) {
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 64);
  close(fd);
  return high;
}

bool makePipe(int& readEnd, int& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = movedHigh(fds[0]);
  writeEnd = movedHigh(fds[1]);
  return readEnd >= 0 && writeEnd >= 0;
}

}  // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (!changes.contains(name)) result.push_back(std::move(text));
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

std::optional<Process> Process::spawn(const SpawnOptions& options, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<Process> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (options.argv.empty()) return fail("no program given");

  Process process;
  // Descriptor moves for the child: (from, to). Everything is prepared here, because between
  // fork and exec the child may only make async-signal-safe calls.
  std::vector<std::pair<int, int>> moves;
  std::vector<int> childEnds;  // closed in this process once the child has them
  auto openFile = [&](const std::filesystem::path& path, int flags) -> int {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0) fd = movedHigh(fd);
    if (fd >= 0) childEnds.push_back(fd);
    return fd;
  };
  auto closeChildEnds = [&] {
    for (int fd : childEnds) close(fd);
  };

  if (options.pipeInput) {
    int readEnd = -1;
    if (!makePipe(readEnd, process.inputFd_)) return fail("pipe failed");
    childEnds.push_back(readEnd);
    moves.emplace_back(readEnd, 0);
  } else {
    moves.emplace_back(openFile("/dev/null", O_RDONLY), 0);
  }
  if (options.stdoutPath) moves.emplace_back(openFile(*options.stdoutPath, O_WRONLY | O_CREAT | O_APPEND), 1);
  if (options.stderrPath) moves.emplace_back(openFile(*options.stderrPath, O_WRONLY | O_CREAT | O_APPEND), 2);
  for (int childFd : options.pipes) {
    Pipe pipe;
    int writeEnd = -1;
    if (!makePipe(pipe.fd, writeEnd)) {
      closeChildEnds();
      return fail("pipe failed");
    }
    pipe.childFd = childFd;
    childEnds.push_back(writeEnd);
    moves.emplace_back(writeEnd, childFd);
    process.pipes_.push_back(std::move(pipe));
  }
  for (const auto& [from, to] : moves) {
    if (from < 0) {
      closeChildEnds();
      return fail("cannot open the child's standard streams");
    }
  }

  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.environment) {
    for (const std::string& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  char** childEnvironment = options.environment ? envp.data() : environ;
  pid_t parent = getpid();
  // The child reports a failed exec through this pipe; a successful exec closes it. Waiting for
  // that makes spawn return only once the child runs its program (its /proc entry names it).
  int execRead = -1;
  int execWrite = -1;
  if (!makePipe(execRead, execWrite)) {
    closeChildEnds();
    return fail("pipe failed");
  }

  pid_t pid = fork();
  if (pid < 0) {
    closeChildEnds();
    close(execRead);
    close(execWrite);
    return fail(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // A test that crashes cannot stop its children by pid; the kernel then ends them instead,
    // so that no server outlives the test that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    for (const auto& [from, to] : moves) {
      if (dup2(from, to) < 0) _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(argv[0], argv.data(), childEnvironment);
    int failure = errno;
    ssize_t ignored = write(execWrite, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  closeChildEnds();
  close(execWrite);
  int failure = 0;
  ssize_t count = 0;
  do {
    count = read(execRead, &failure, sizeof failure);
  } while (count < 0 && errno == EINTR);
  close(execRead);
  process.pid_ = pid;
  if (count == sizeof failure) {
    process.wait(std::chrono::seconds(5));
    return fail(options.argv[0] + ": " + std::strerror(failure));
  }
  return process;
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    status_ = other.status_;
    inputFd_ = other.inputFd_;
    pipes_ = std::move(other.pipes_);
    other.pid_ = -1;
    other.inputFd_ = -1;
    other.pipes_.clear();
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() {
  if (pid_ > 0 && !status_) stop(SIGTERM, std::chrono::seconds(5));
  closeInput();
  for (Pipe& pipe : pipes_) close(pipe.fd);
  pipes_.clear();
  pid_ = -1;
}

bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) status_ = status;
  return !status_;
}

std::optional<std::string> Process::readLine(int childFd, std::chrono::milliseconds timeout) {
  Pipe* pipe = nullptr;
  for (Pipe& candidate : pipes_) {
    if (candidate.childFd == childFd) pipe = &candidate;
  }
  if (!pipe) return std::nullopt;
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    std::size_t end = pipe->buffered.find('\n');
    if (end != std::string::npos) {
      std::string line = pipe->buffered.substr(0, end);
      pipe->buffered.erase(0, end + 1);
      return line;
    }
    pollfd poller{pipe->fd, POLLIN, 0};
    int ready = poll(&poller, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[512];
    ssize_t count = read(pipe->fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    pipe->buffered.append(chunk, static_cast<std::size_t>(count));
  }
}

bool Process::writeInput(std::string_view text) {
  while (!text.empty()) {
    if (inputFd_ < 0) return false;
    ssize_t count = write(inputFd_, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

void Process::closeInput() {
  if (inputFd_ >= 0) close(inputFd_);
  inputFd_ = -1;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  Clock::time_point deadline = Clock::now() + timeout;
  // A pidfd becomes readable when the child ends, so the wait needs no polling loop; kernels
  // without it fall back to short naps.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    int left = remainingMs(deadline);
    if (left == 0) break;
    if (pidfd >= 0) {
      pollfd poller{pidfd, POLLIN, 0};
      poll(&poller, 1, left);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return status_;
}

std::optional<int> Process::stop(int signal, std::chrono::milliseconds grace) {
  if (!running()) return status_;
  kill(pid_, signal);
  if (wait(grace)) return status_;
  kill(pid_, SIGKILL);
  return wait(std::chrono::seconds(10));
}

std::optional<int> exitCodeOf(int status) {
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

pid_t windowProcessOf(pid_t program) {
  auto contents = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  };
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = contents(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    char state = 0;
    int parent = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 ||
        parent != program || state == 'Z')
      continue;
    if (contents(entry.path() / "cmdline").find("--window-process=") != std::string::npos)
      return std::stoi(name);
  }
  return 0;
}

}  // namespace lumora::testing
