#include "sync/sync_context.h"

#include "account/backend_client.h"

namespace lumora {

Result<HttpResponse> SyncContext::deliver(HttpRequest request) const {
  request.connection = connection;
  return transport(request);
}

Result<Json> SyncContext::getRows(std::string_view path) const {
  return readGetReply(deliver(restRequest(account, "GET", path)));
}

Result<Json> SyncContext::sendRows(std::string_view method, std::string_view path, const Json& body,
                                   std::string_view prefer) const {
  HttpRequest request = restRequest(account, method, path);
  if (!prefer.empty()) request = withHeader(std::move(request), "Prefer", std::string(prefer));
  const Result<HttpResponse> outcome = deliver(withJsonBody(std::move(request), body));
  // The table interface answers a write with an empty body or with JSON. Anything else (a page
  // of a proxy or portal in front of it) means the write did not reach the table, and treating
  // it as done would mark a segment or session as uploaded that never was.
  if (outcome && outcome->status < 400 && !outcome->body.empty() && !parseJsonStrict(outcome->body)) {
    return failure("the reply is not JSON");
  }
  return readSendReply(outcome);
}

}  // namespace lumora
