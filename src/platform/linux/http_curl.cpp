// The HTTP module: requests with libcurl, one reused handle per thread.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/linux/http_module.h"

namespace lumora {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The handle of this thread. curl keeps its connection cache in the handle, so reusing one handle
// is what lets a worker keep its connection to the backend between requests.
CURL* threadHandle() {
  thread_local std::unique_ptr<CURL, EasyDeleter> handle;
  if (!handle) {
    initCurlOnce();
    handle.reset(curl_easy_init());
  }
  return handle.get();
}

// Where the reply's body goes, and how much of it may come.
struct BodySink {
  std::string body;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* target) noexcept {
  auto* sink = static_cast<BodySink*>(target);
  const std::size_t bytes = size * count;
  if (bytes > sink->maxBytes - std::min(sink->maxBytes, sink->body.size())) {
    sink->tooLarge = true;
    return 0;  // curl then ends the transfer with a write error
  }
  try {
    sink->body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// curl sends a request again on a fresh connection when a reused one closes before any reply
// byte. The server may well have acted on the first copy (a one-time sign-in token is then
// spent), and callers count on a request being made once, so the second sending is refused and
// the request fails like any dropped connection. curl already drops connections that closed
// while idle before reusing them, so this costs only the rare close racing a send.
int refuseResend(void* sends, char*, char*, int, int) noexcept {
  return ++*static_cast<int*>(sends) > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// The request's header lines, and the two curl would otherwise add on its own: a form content
// type for POST and "Expect: 100-continue", which makes it wait for the server.
std::unique_ptr<curl_slist, ListDeleter> headerList(const HttpRequest& request) {
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto addHeader = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      headers.release();
      headers.reset(grown);
    }
  };
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoringCase(name, "Content-Type")) hasContentType = true;
    // "Name;" is curl's way to send a header whose value is empty.
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!hasContentType) addHeader("Content-Type:");
  addHeader("Expect:");
  return headers;
}

void setMethodAndBody(CURL* curl, const HttpRequest& request) {
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    static const std::string kNoBody;
    const std::string& sent = request.body ? *request.body : kNoBody;
    // POSTFIELDS with an explicit size sends the bytes as they are, zeros included; the text
    // outlives the transfer because it belongs to the request.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

Result<HttpResponse> sendWithCurl(const HttpRequest& request) {
  CURL* curl = threadHandle();
  if (curl == nullptr) return failure("the HTTP client could not be created");
  // Reset drops every option of the previous request but keeps the open connections.
  curl_easy_reset(curl);

  const auto headers = headerList(request);

  char errorText[CURL_ERROR_SIZE] = {};
  BodySink sink;
  sink.maxBytes = request.maxBodyBytes;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy turns proxies off, including those named by http_proxy and the like.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Lumora/" LUMORA_VERSION);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // A declared length past the bound ends the transfer before any of the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  int sends = 0;
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, refuseResend);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &sends);
  if (request.connection == HttpRequest::Connection::kFresh) {
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }

  setMethodAndBody(curl, request);

  CURLcode code = curl_easy_perform(curl);
  // The header list dies with this call, so the handle must not keep pointing at it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
  if (code == CURLE_ABORTED_BY_CALLBACK && sends > 1)
    return failure("the connection closed before a reply arrived");
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    return failure("the reply is longer than " + std::to_string(request.maxBodyBytes) + " bytes");
  if (code != CURLE_OK) {
    std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return failure(text);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0 || status > 65535) return failure("the reply carried no HTTP status");
  return HttpResponse{static_cast<uint16_t>(status), std::move(sink.body)};
}

const HttpModuleApi api = {sendWithCurl};

}  // namespace
}  // namespace lumora

extern "C" __attribute__((visibility("default"))) const lumora::HttpModuleApi* lumora_http_module_api() {
  return &lumora::api;
}
