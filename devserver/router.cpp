#include <openssl/crypto.h>

#include <chrono>

#include "server.h"

namespace lumora::devserver {

namespace {

HttpResponse applyFault(const FaultAction& action) {
  HttpResponse response;
  if (action.kind == "drop") {
    response.dropConnection = true;
  } else if (action.kind == "not_json") {
    response.status = action.status;
    response.contentType = "text/html";
    response.body = action.body.empty() ? "<html><body>Bad gateway</body></html>" : action.body;
  } else {
    response.status = action.status;
    if (action.body.empty()) {
      response = errorResponse(action.status, "FAULT", "injected fault");
    } else {
      response.body = action.body;
    }
  }
  return response;
}

}  // namespace

std::string HttpRequest::cookie(std::string_view name) const {
  std::string all = header("Cookie");
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(';', start);
    std::string_view part =
        std::string_view(all).substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

HttpResponse jsonResponse(int status, const Json& body) {
  HttpResponse response;
  response.status = status;
  response.body = dumpCompact(body);
  return response;
}

HttpResponse errorResponse(int status, std::string_view code, std::string_view message) {
  Json body = Json::object();
  body["code"] = code;
  body["details"] = nullptr;
  body["hint"] = nullptr;
  body["message"] = message;
  return jsonResponse(status, body);
}

HttpResponse dbErrorResponse(const DbError& error) {
  const std::string& state = error.sqlState;
  int status = 500;
  if (state == "23505") {
    status = 409;
  } else if (state.starts_with("22") || state.starts_with("23") || state == "42P10" || state == "42703") {
    status = 400;
  }
  return errorResponse(status, state.empty() ? "PGRST000" : state, error.message);
}

bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string bearerToken(const HttpRequest& request) {
  std::string value = request.header("Authorization");
  if (!value.starts_with("Bearer ")) return "";
  return value.substr(7);
}

void ServerContext::wakeDelayed() {
  {
    std::lock_guard lock(delayMutex);
    ++wakeGeneration;
  }
  delayWake.notify_all();
}

HttpResponse handleRequest(ServerContext& context, const HttpRequest& request) {
  if (request.path.starts_with("/admin/")) return handleAdmin(context, request);

  HttpResponse response;
  std::optional<FaultAction> fault = context.faults.takeAction(request);
  if (fault && fault->kind == "delay") {
    std::unique_lock lock(context.delayMutex);
    uint64_t generation = context.wakeGeneration;
    context.delayWake.wait_for(lock, std::chrono::milliseconds(fault->delayMs),
                               [&] { return context.wakeGeneration != generation; });
    fault.reset();
  }
  if (fault) {
    response = applyFault(*fault);
  } else if (request.path.starts_with("/rest/v1/")) {
    response = handleRest(context, request);
  } else if (request.path.starts_with("/auth/v1/")) {
    response = handleAuth(context, request);
  } else if (request.path.starts_with("/api/")) {
    response = handleSiteApi(context, request);
  } else {
    response = handlePage(context, request);
  }
  context.log.add(request, response.dropConnection ? 0 : response.status);
  return response;
}

}  // namespace lumora::devserver
