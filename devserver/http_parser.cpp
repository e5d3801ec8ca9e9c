#include "http_parser.h"

#include <algorithm>

#include "util/text.h"

namespace lumora::devserver {

namespace {

constexpr std::size_t kMaxTargetBytes = 8192;
constexpr std::size_t kMaxChunkLineBytes = 1024;
constexpr std::size_t kMaxTrailerBytes = 8192;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

HeadParse failed(int status, std::string reason) {
  HeadParse parse;
  parse.state = HeadParse::State::kError;
  parse.error = {status, std::move(reason)};
  return parse;
}

// "GET /path?q HTTP/1.1"
bool parseRequestLine(std::string_view line, RequestHead& head, HttpError& error) {
  size_t first = line.find(' ');
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    error = {400, "malformed request line"};
    return false;
  }
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (method.empty() || method.size() > 20 ||
      !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    error = {400, "malformed method"};
    return false;
  }
  if (target.size() > kMaxTargetBytes) {
    error = {414, "request target too long"};
    return false;
  }
  if (target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
    error = {400, "malformed request target"};
    return false;
  }
  if (version == "HTTP/1.1") {
    head.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    head.minorVersion = 0;
  } else if (version.starts_with("HTTP/")) {
    error = {505, "only HTTP/1.0 and HTTP/1.1 are spoken"};
    return false;
  } else {
    error = {400, "malformed protocol version"};
    return false;
  }
  head.method = std::string(method);
  head.target = std::string(target);
  return true;
}

bool parseHeaderLine(std::string_view line, RequestHead& head, HttpError& error) {
  if (line.front() == ' ' || line.front() == '\t') {
    error = {400, "folded header lines are not accepted"};
    return false;
  }
  size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  if (colon == std::string_view::npos || name.empty() ||
      !std::all_of(name.begin(), name.end(), isTokenChar)) {
    error = {400, "malformed header line"};
    return false;
  }
  std::string_view value = trimmed(line.substr(colon + 1));
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      error = {400, "control character in a header value"};
      return false;
    }
  }
  head.headers.emplace_back(std::string(name), std::string(value));
  return true;
}

}  // namespace

std::string headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return "";
}

std::size_t RequestHead::count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoringAsciiCase(h.first, name); }));
}

HeadParse parseRequestHead(std::string_view buffer) {
  HeadParse parse;
  size_t pos = 0;
  size_t lines = 0;
  bool haveRequestLine = false;
  while (true) {
    size_t end = buffer.find('\n', pos);
    if (end == std::string_view::npos) {
      if (buffer.size() > kMaxHeadBytes) return failed(431, "request head too large");
      return parse;  // incomplete
    }
    if (end > kMaxHeadBytes) return failed(431, "request head too large");
    if (end == pos || buffer[end - 1] != '\r') return failed(400, "header lines end with CR LF");
    if (++lines > kMaxHeaderCount + 16) return failed(431, "too many header lines");
    std::string_view line = buffer.substr(pos, end - 1 - pos);
    pos = end + 1;
    if (!haveRequestLine) {
      if (line.empty()) continue;  // blank lines before a request
      if (!parseRequestLine(line, parse.head, parse.error))
        return failed(parse.error.status, parse.error.reason);
      haveRequestLine = true;
      continue;
    }
    if (line.empty()) break;
    if (parse.head.headers.size() >= kMaxHeaderCount) return failed(431, "too many header lines");
    if (!parseHeaderLine(line, parse.head, parse.error))
      return failed(parse.error.status, parse.error.reason);
  }
  parse.state = HeadParse::State::kDone;
  parse.length = pos;
  return parse;
}

BodyPlanResult planBody(const RequestHead& head, std::size_t maxBody) {
  BodyPlanResult result;
  auto refuse = [&](int status, std::string reason) {
    result.error = {status, std::move(reason)};
    return result;
  };
  const std::size_t codings = head.count("Transfer-Encoding");
  const std::size_t lengths = head.count("Content-Length");
  if (codings > 0) {
    if (lengths > 0) return refuse(400, "a body is announced both by length and by transfer coding");
    if (head.minorVersion == 0) return refuse(400, "HTTP/1.0 has no transfer codings");
    if (codings > 1 || !equalsIgnoringAsciiCase(head.header("Transfer-Encoding"), "chunked")) {
      return refuse(501, "the only transfer coding spoken is chunked");
    }
    result.plan.kind = BodyPlan::Kind::kChunked;
  } else if (lengths > 0) {
    std::string text = head.header("Content-Length");
    if (lengths > 1 || text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return refuse(400, "malformed Content-Length");
    }
    result.plan.length = std::stoull(text);
    result.plan.kind = result.plan.length == 0 ? BodyPlan::Kind::kNone : BodyPlan::Kind::kLength;
  }
  if (head.count("Content-Encoding") > 0 &&
      !equalsIgnoringAsciiCase(head.header("Content-Encoding"), "identity")) {
    return refuse(415, "bodies are accepted without content coding only");
  }
  if (result.plan.kind == BodyPlan::Kind::kLength && result.plan.length > maxBody) {
    return refuse(413, "the body is larger than " + std::to_string(maxBody) + " bytes");
  }
  result.ok = true;
  return result;
}

bool wantsKeepAlive(const RequestHead& head) {
  bool close = false;
  bool keepAlive = false;
  for (const auto& [name, value] : head.headers) {
    if (!equalsIgnoringAsciiCase(name, "Connection")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view token = trimmed(rest.substr(0, comma));
      close = close || equalsIgnoringAsciiCase(token, "close");
      keepAlive = keepAlive || equalsIgnoringAsciiCase(token, "keep-alive");
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (close) return false;
  return head.minorVersion == 1 || keepAlive;
}

void ChunkedDecoder::finishSizeLine() {
  std::string_view line = line_;
  size_t digits = 0;
  std::size_t size = 0;
  while (digits < line.size()) {
    char c = lowerAscii(line[digits]);
    int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) break;
    // Fifteen hexadecimal digits are far beyond any body accepted here, and cannot overflow.
    if (digits == 15) {
      state_ = State::kError;
      return;
    }
    size = size * 16 + static_cast<std::size_t>(value);
    ++digits;
  }
  std::string_view extension = trimmed(line.substr(digits));
  if (digits == 0 || (!extension.empty() && extension.front() != ';')) {
    state_ = State::kError;
    return;
  }
  line_.clear();
  if (size == 0) {
    step_ = Step::kTrailer;
    return;
  }
  if (size > maxBody_ - body_.size()) {
    state_ = State::kTooLarge;
    return;
  }
  remaining_ = size;
  step_ = Step::kData;
}

std::size_t ChunkedDecoder::feed(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && state_ == State::kMore) {
    switch (step_) {
      case Step::kSizeLine:
      case Step::kTrailer: {
        char c = data[i++];
        if (step_ == Step::kTrailer && ++trailerBytes_ > kMaxTrailerBytes) {
          state_ = State::kError;
          break;
        }
        if (c != '\n') {
          line_ += c;
          if (line_.size() > kMaxChunkLineBytes) state_ = State::kError;
          break;
        }
        if (line_.empty() || line_.back() != '\r') {
          state_ = State::kError;
          break;
        }
        line_.pop_back();
        if (step_ == Step::kSizeLine) {
          finishSizeLine();
        } else if (line_.empty()) {
          state_ = State::kDone;
        } else {
          line_.clear();  // a trailer field: read and not used
        }
        break;
      }
      case Step::kData: {
        std::size_t take = std::min(remaining_, data.size() - i);
        body_.append(data.data() + i, take);
        i += take;
        remaining_ -= take;
        if (remaining_ == 0) step_ = Step::kDataEnd;
        break;
      }
      case Step::kDataEnd: {
        line_ += data[i++];
        if (line_.size() == 2) {
          if (line_ != "\r\n") {
            state_ = State::kError;
            break;
          }
          line_.clear();
          step_ = Step::kSizeLine;
        }
        break;
      }
    }
  }
  return i;
}

}  // namespace lumora::devserver
