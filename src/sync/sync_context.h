#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/http.h"
#include "platform/secret_memory.h"
#include "state/account_record.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora {

// What every step of one sync cycle needs: whom to talk to, the account's data key, this
// device, the cycle's time, how requests travel and what files are read through.
struct SyncContext {
  const Account& account;
  std::vector<uint8_t> key;  // 32 bytes, zeroed when the cycle ends
  std::string deviceId;
  int64_t nowMs = 0;
  HttpRequest::Connection connection = HttpRequest::Connection::kReuse;
  HttpTransport transport{};
  Files* files = &systemFiles();

  std::span<const uint8_t> keyBytes() const { return key; }

  // A GET of the table interface; the rows, or the error text of the backend client.
  Result<Json> getRows(std::string_view path) const;
  // A request with a JSON body to the table interface, with "Prefer" when `prefer` is not empty;
  // the reply's body (null when empty), or the error text. A success whose body is not JSON is
  // an error too: the write did not reach the table.
  Result<Json> sendRows(std::string_view method, std::string_view path, const Json& body,
                        std::string_view prefer = "") const;
  // Any prepared request, through the transport, with the cycle's connection setting.
  Result<HttpResponse> deliver(HttpRequest request) const;

  ~SyncContext() { wipeSecret(key); }
};

}  // namespace lumora
