#pragma once

// A network that a test scripts, behind the same transport the program's code takes. Replies are
// given out in the order they were queued; once none is left, the standing answer (when there is
// one) answers, and otherwise every request fails as an unreachable network would. Every request
// is kept for the test to read. Any thread may send through it at any time.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace lumora::testing {

class ScriptedHttp {
 public:
  using Answer = std::function<Result<HttpResponse>(const HttpRequest&)>;

  // The text of a request made when nothing is left to answer it.
  static constexpr const char* kUnreachable = "no route to host";

  // Queues one reply: a status and body, a transport failure, or an answer worked out when the
  // request arrives (to look at it, or to act in the middle of the exchange).
  void reply(uint16_t status, std::string body = {}) {
    then(Result<HttpResponse>(HttpResponse{status, body}));
  }
  void fail(std::string error) { then(Result<HttpResponse>(failure(std::move(error)))); }
  void then(Result<HttpResponse> outcome) {
    then([outcome = std::move(outcome)](const HttpRequest&) { return outcome; });
  }
  void then(Answer answer) {
    MutexLock lock(mutex_);
    queued_.push_back(std::move(answer));
  }
  // Answers every request that finds the queue empty.
  void always(Answer answer) {
    MutexLock lock(mutex_);
    standing_ = std::move(answer);
  }

  // The transport over this script; the script must outlive every copy.
  HttpTransport transport() {
    return [this](const HttpRequest& request) { return send(request); };
  }

  Result<HttpResponse> send(const HttpRequest& request) {
    Answer answer;
    {
      MutexLock lock(mutex_);
      requests_.push_back(request);
      if (!queued_.empty()) {
        answer = std::move(queued_.front());
        queued_.pop_front();
      } else {
        answer = standing_;
      }
    }
    // Answered outside the lock: an answer may wait, or send again.
    if (!answer) return failure(kUnreachable);
    return answer(request);
  }

  std::vector<HttpRequest> requests() const {
    MutexLock lock(mutex_);
    return requests_;
  }
  std::size_t unanswered() const {
    MutexLock lock(mutex_);
    return queued_.size();
  }
  // Forgets the requests, the queue and the standing answer.
  void reset() {
    MutexLock lock(mutex_);
    queued_.clear();
    requests_.clear();
    standing_ = nullptr;
  }

 private:
  mutable Mutex mutex_;
  std::deque<Answer> queued_ GUARDED_BY(mutex_);
  Answer standing_ GUARDED_BY(mutex_);
  std::vector<HttpRequest> requests_ GUARDED_BY(mutex_);
};

// The value of header `name` in `request` (the first one), or "" when it has none.
inline std::string headerOf(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "";
}

}  // namespace lumora::testing
