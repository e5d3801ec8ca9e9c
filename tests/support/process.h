#pragma once

// Child processes for tests: start a program with a chosen environment, read what it writes on
// chosen descriptors, wait for it with a time-out and stop it by its pid. A Process that goes out
// of scope stops its child, so a failing test never leaves a server or a display behind; should
// the test process die instead, the kernel kills its children (start them from a thread that
// lives as long as they should, such as the test's main thread).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumora::testing {

// The environment of this process as NAME=value entries, with `changes` applied: a name mapped to
// a value is set, a name mapped to nothing is removed.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes);

struct SpawnOptions {
  // argv[0] is the program: a path, or a bare name looked up in PATH.
  std::vector<std::string> argv{};
  // The child's whole environment; nothing means this process's own.
  std::optional<std::vector<std::string>> environment{};
  // Where the child's standard output and error go; nothing keeps this process's own. A file is
  // created or appended to.
  std::optional<std::filesystem::path> stdoutPath{};
  std::optional<std::filesystem::path> stderrPath{};
  // Descriptors of the child (1 for its standard output, 3 for a server's "-displayfd 3") that
  // lead into pipes this process reads with readLine.
  std::vector<int> pipes{};
  // The child's standard input is a pipe this process can close (closeInput) so that a child
  // that waits for the end of its input ends. Otherwise it reads /dev/null.
  bool pipeInput = false;
};

class Process {
 public:
  // Starts the child; nothing (with the reason in `error` when given) when it cannot be started.
  static std::optional<Process> spawn(const SpawnOptions& options, std::string* error = nullptr);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  bool running();

  // One line (without its line feed) written by the child on descriptor `childFd`, one of
  // SpawnOptions::pipes; nothing when the pipe ends or the time runs out first.
  std::optional<std::string> readLine(int childFd, std::chrono::milliseconds timeout);
  // Writes to the child's standard input (SpawnOptions::pipeInput). Returns false on failure.
  bool writeInput(std::string_view text);
  void closeInput();

  // Waits for the child to end; its wait status (as waitpid gives it) or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends `signal` and waits up to `grace` for the end; then kills the child. Gives the wait status.
  std::optional<int> stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  Process() = default;
  void release();

  pid_t pid_ = -1;
  std::optional<int> status_;
  int inputFd_ = -1;
  struct Pipe {
    int childFd = -1;
    int fd = -1;
    std::string buffered;
  };
  std::vector<Pipe> pipes_;
};

// The exit code of a wait status, or nothing when the child did not exit normally.
std::optional<int> exitCodeOf(int status);

// The process that Lumora's process `program` started again to show its window (its command line
// holds "--window-process="), or 0 while there is none.
pid_t windowProcessOf(pid_t program);

}  // namespace lumora::testing
