#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The reading side of HTTP/1.1 as the stand-in speaks it: the request head, what the head says
// about the body, and the chunked transfer coding. Pure functions over bytes, so that they can be
// tested and fuzzed without a socket. Anything ambiguous (a body announced twice, white space
// before a colon, folded header lines) is an error rather than a guess, because two readers
// that guess differently are how requests get smuggled.
namespace lumora::devserver {

// Longest request head (request line and headers) and most header lines accepted.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (letter case ignored), or "".
std::string headerValue(const Headers& headers, std::string_view name);

struct RequestHead {
  std::string method;
  std::string target;    // origin form: "/path?query"
  int minorVersion = 1;  // HTTP/1.0 or HTTP/1.1
  Headers headers;

  std::string header(std::string_view name) const { return headerValue(headers, name); }
  // How many headers of that name there are.
  std::size_t count(std::string_view name) const;
};

// A failure of a request, as the status to answer with and a short reason.
struct HttpError {
  int status = 400;
  std::string reason;
};

struct HeadParse {
  enum class State { kIncomplete, kDone, kError } state = State::kIncomplete;
  RequestHead head;
  std::size_t length = 0;  // bytes of the head including its blank line (kDone)
  HttpError error;         // kError
};

// Reads the head at the start of `buffer`. Empty lines before the request line are skipped (and
// counted in `length`), as RFC 9112 asks of servers.
HeadParse parseRequestHead(std::string_view buffer);

// What follows the head.
struct BodyPlan {
  enum class Kind { kNone, kLength, kChunked } kind = Kind::kNone;
  std::size_t length = 0;  // kLength
};

// The body the head announces, or the error that refuses the request: a body over `maxBody`
// bytes (413), a transfer coding other than chunked (501), both a length and a coding or a
// malformed length (400), a content coding (415: bodies are never decompressed here).
struct BodyPlanResult {
  bool ok = false;
  BodyPlan plan;
  HttpError error;
};
BodyPlanResult planBody(const RequestHead& head, std::size_t maxBody);

// Keep the connection open after the reply: HTTP/1.1 unless "Connection: close", HTTP/1.0 only
// with "Connection: keep-alive".
bool wantsKeepAlive(const RequestHead& head);

// Decodes a chunked body fed in pieces as they arrive. The decoded body never grows past the
// limit: the decoder stops with kTooLarge as soon as a chunk would take it there.
class ChunkedDecoder {
 public:
  enum class State { kMore, kDone, kError, kTooLarge };

  explicit ChunkedDecoder(std::size_t maxBody) : maxBody_(maxBody) {}
  // Consumes bytes of `data` and gives how many it took. After kDone, the bytes not taken belong
  // to the next request.
  std::size_t feed(std::string_view data);
  State state() const { return state_; }
  const std::string& body() const { return body_; }
  std::string takeBody() { return std::move(body_); }

 private:
  enum class Step { kSizeLine, kData, kDataEnd, kTrailer };
  void finishSizeLine();

  std::size_t maxBody_;
  State state_ = State::kMore;
  Step step_ = Step::kSizeLine;
  std::string line_;  // the size or trailer line read so far
  std::size_t remaining_ = 0;
  std::size_t trailerBytes_ = 0;
  std::string body_;
};

}  // namespace lumora::devserver
