#pragma once

// The HTTP client is a module of its own ("lumora-http.so", with libcurl), loaded by the first
// request; see program_module.h.

#include "platform/http.h"

namespace lumora {

struct HttpModuleApi {
  // sendHttp as account/http.h describes it.
  Result<HttpResponse> (*send)(const HttpRequest& request);
};

}  // namespace lumora

// The module's one exported symbol.
extern "C" const lumora::HttpModuleApi* lumora_http_module_api();
