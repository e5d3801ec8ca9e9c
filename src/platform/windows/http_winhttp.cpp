// HTTP through WinHTTP. Each thread keeps one session, and WinHTTP keeps the connections of a session
// open between requests, so a worker pays the connection and the TLS handshake once per host.

#include <windows.h>

#include "platform/http.h"

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/windows/win32.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;

// Newer than the headers of the compiler: the option that sets how often WinHTTP sends a request
// again on its own, as Microsoft documents it.
constexpr DWORD kOptionFailedConnectionRetries = 162;
struct FailedConnectionRetries {
  DWORD maxRetries = 0;
  DWORD allowedRetryConditions = 0;
};

constexpr wchar_t kUserAgent[] = L"Lumora/" LUMORA_VERSION;
constexpr char kTimedOut[] = "the request took longer than its time limit";

// Owns a WinHTTP handle (session, connection or request).
struct InternetHandleDeleter {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetHandleDeleter>;

std::string httpError(std::string_view call, DWORD code) {
  // WinHTTP's own codes have their texts in its module, not in the system's table.
  HMODULE module =
      code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST ? ::GetModuleHandleW(L"winhttp.dll") : nullptr;
  return win32::errorText(call, code, module);
}

std::string lastHttpError(std::string_view call) {
  const DWORD code = ::GetLastError();
  // Some WinHTTP builds (Wine's) pass the socket's own time-out (WSAETIMEDOUT) through.
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return kTimedOut;
  return httpError(call, code);
}

void setDword(HINTERNET handle, DWORD option, DWORD value) {
  ::WinHttpSetOption(handle, option, &value, sizeof value);
}

// A session as every request needs it: no proxy, whatever the system's or the user's settings say,
// redirects never followed, and no request sent a second time by WinHTTP on its own. Callers count
// on a request being made once (a one-time sign-in code is spent by the first copy).
InternetHandle openSession() {
  InternetHandle session(::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return session;
  setDword(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  // Windows versions whose WinHTTP retries on its own know this option; older ones, which do not
  // retry, refuse it, and that is fine.
  FailedConnectionRetries noRetries;
  ::WinHttpSetOption(session.get(), kOptionFailedConnectionRetries, &noRetries, sizeof noRetries);
  setDword(session.get(), WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_ALL);
  return session;
}

// The session of the calling thread, opened by its first request and closed when the thread ends.
HINTERNET threadSession() {
  thread_local InternetHandle session;
  if (!session) session = openSession();
  return session.get();
}

// The parts of a URL that WinHTTP wants apart.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

Result<Target> parseUrl(const std::string& url) {
  std::wstring wide = win32::wideFromUtf8(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return failure("the address cannot be used: " + url);
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return failure("only http and https are spoken: " + url);
  }
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.pathAndQuery.empty()) target.pathAndQuery = L"/";
  if (target.host.empty()) return failure("the address names no host: " + url);
  return target;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Milliseconds left until the deadline, at least 1: WinHTTP reads 0 as "no limit".
DWORD remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 1 ? 1 : static_cast<DWORD>(left);
}

// WinHTTP's limits apply to each step alone; before every step they are set to what is left of the
// request's whole time, so connecting, sending and reading the reply end together at the deadline.
bool limitTo(HINTERNET request, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return false;
  const int left = static_cast<int>(remainingMs(deadline));
  ::WinHttpSetTimeouts(request, left, left, left, left);
  setDword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left));
  return true;
}

Result<std::string> readBody(HINTERNET request, Clock::time_point deadline, std::size_t maxBytes) {
  std::string body;
  for (;;) {
    if (!limitTo(request, deadline)) return failure(kTimedOut);
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request, &available))
      return failure(lastHttpError("WinHttpQueryDataAvailable"));
    if (available == 0) return body;
    if (available > maxBytes - std::min(maxBytes, body.size()))
      return failure("the reply is longer than " + std::to_string(maxBytes) + " bytes");
    const std::size_t start = body.size();
    body.resize(start + available);
    DWORD read = 0;
    if (!::WinHttpReadData(request, body.data() + start, available, &read)) {
      return failure(lastHttpError("WinHttpReadData"));
    }
    body.resize(start + read);
    if (read == 0) return body;
  }
}

Result<HttpResponse> send(HINTERNET session, const HttpRequest& request) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMs);
  Result<Target> target = parseUrl(request.url);
  if (!target) return failure(target.error());
  for (const auto& [name, value] : request.headers) {
    // A line break would end the header and start another that the caller never meant to send.
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value)) return failure("invalid header: " + name);
  }

  InternetHandle connection(::WinHttpConnect(session, target->host.c_str(), target->port, 0));
  if (!connection) return failure(lastHttpError("WinHttpConnect"));
  const std::wstring method = win32::wideFromUtf8(request.method);
  InternetHandle handle(::WinHttpOpenRequest(connection.get(), method.c_str(), target->pathAndQuery.c_str(),
                                             nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return failure(lastHttpError("WinHttpOpenRequest"));
  // A fresh request's connection is closed once the reply is read, so that no later request reuses
  // it. (Wine keeps the connections of all sessions in one pool, so there even a fresh request may
  // be sent on a connection another request left open.)
  const DWORD keepAlive =
      request.connection == HttpRequest::Connection::kFresh ? WINHTTP_DISABLE_KEEP_ALIVE : 0;
  setDword(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE,
           WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION | keepAlive);
  for (const auto& [name, value] : request.headers) {
    const std::wstring line = win32::wideFromUtf8(name + ": " + value);
    if (!::WinHttpAddRequestHeaders(handle.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
      return failure(lastHttpError("WinHttpAddRequestHeaders"));
    }
  }

  const std::string* body = request.body ? &*request.body : nullptr;
  if (body && body->size() > 0xFFFFFFFFu) return failure("the request body is too large");
  const DWORD bodyBytes = body ? static_cast<DWORD>(body->size()) : 0;
  if (!limitTo(handle.get(), deadline)) return failure(kTimedOut);
  if (!::WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            bodyBytes > 0 ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                            bodyBytes, bodyBytes, 0)) {
    return failure(lastHttpError("WinHttpSendRequest"));
  }
  if (!limitTo(handle.get(), deadline)) return failure(kTimedOut);
  if (!::WinHttpReceiveResponse(handle.get(), nullptr))
    return failure(lastHttpError("WinHttpReceiveResponse"));

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status == 0 || status > 65535) {
    return failure("the reply carried no HTTP status");
  }
  Result<std::string> replyBody = readBody(handle.get(), deadline, request.maxBodyBytes);
  if (!replyBody) return failure(replyBody.error());
  return HttpResponse{static_cast<uint16_t>(status), std::move(*replyBody)};
}

}  // namespace

Result<HttpResponse> sendHttp(const HttpRequest& request) {
  if (request.connection == HttpRequest::Connection::kFresh) {
    // A session of its own has no open connection to reuse, and closing it closes the one it made.
    InternetHandle session = openSession();
    if (!session) return failure(lastHttpError("WinHttpOpen"));
    return send(session.get(), request);
  }
  HINTERNET session = threadSession();
  if (!session) return failure(lastHttpError("WinHttpOpen"));
  return send(session, request);
}

}  // namespace lumora
