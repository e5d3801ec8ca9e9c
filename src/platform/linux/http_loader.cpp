// sendHttp in the program: the first request loads the HTTP module, and every request goes
// through it. Without the module every request fails the way an unreachable network does.

#include "platform/http.h"
#include "platform/linux/http_module.h"
#include "platform/linux/program_module.h"

namespace lumora {
namespace {

constexpr char kModuleFile[] = "lumora-http.so";

const HttpModuleApi* httpModule() {
  // A function-local static is made once even when several threads ask at the same moment.
  static const HttpModuleApi* const api = []() -> const HttpModuleApi* {
    auto entry =
        reinterpret_cast<const HttpModuleApi* (*)()>(loadModuleEntry(kModuleFile, "lumora_http_module_api"));
    return entry != nullptr ? entry() : nullptr;
  }();
  return api;
}

}  // namespace

Result<HttpResponse> sendHttp(const HttpRequest& request) {
  const HttpModuleApi* api = httpModule();
  if (api == nullptr) return failure("the HTTP client could not be loaded");
  return api->send(request);
}

}  // namespace lumora
