#pragma once

// A media player on a session bus, as a browser or a video player publishes itself over MPRIS:
// its bus name, its names, and a playback state and title the test sets. It answers on a thread
// and a connection of its own for as long as the object lives.

#include <future>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace lumora::testing {

class StandInPlayer {
 public:
  StandInPlayer(const std::string& address, std::string busName, std::string identity,
                std::string desktopEntry);
  ~StandInPlayer();
  StandInPlayer(const StandInPlayer&) = delete;
  StandInPlayer& operator=(const StandInPlayer&) = delete;

  // What the player says it does ("Playing", "Paused", "Stopped") and the title it plays.
  void set(std::string status, std::string title);

 private:
  struct Access;
  void run(const std::string& address, std::promise<void>& ready);

  std::string busName_, identity_, desktopEntry_;
  std::mutex mutex_;
  std::string status_ = "Stopped", title_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace lumora::testing
