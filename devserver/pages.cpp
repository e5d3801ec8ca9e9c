// The site's pages: the home page and the connect page in two languages, and their assets. Only
// the files named here are ever read.

#include <fstream>
#include <iterator>

#include "account/link_constants.h"
#include "server.h"

namespace lumora::devserver {

namespace {

struct Asset {
  std::string_view path;
  std::string_view file;
  std::string_view type;
};

constexpr Asset kAssets[] = {
    {"/", "home.html", "text/html; charset=utf-8"},
    {"/en", "home.html", "text/html; charset=utf-8"},
    {"/ru", "home.html", "text/html; charset=utf-8"},
    {"/en/connect", "connect.html", "text/html; charset=utf-8"},
    {"/ru/connect", "connect.html", "text/html; charset=utf-8"},
    {"/assets/connect.js", "connect.js", "text/javascript; charset=utf-8"},
    {"/assets/site.css", "site.css", "text/css; charset=utf-8"},
};

// The texts shared with the program, as the connect page script reads them.
std::string linkConstantsScript() {
  Json constants = Json::object();
  constants["digitsPrefix"] = kLinkDigitsPrefix;
  constants["wrapSalt"] = kLinkWrapSalt;
  constants["deviceLabel"] = kDeviceLabel;
  constants["separator"] = kAssociatedDataSeparator;
  return "export const LINK = Object.freeze(" + dumpCompact(constants) + ");\n";
}

}  // namespace

HttpResponse handlePage(ServerContext& context, const HttpRequest& request) {
  HttpResponse response;
  if (request.method != "GET") return errorResponse(405, "405", "method not allowed");
  if (request.path == "/assets/link-constants.js") {
    response.contentType = "text/javascript; charset=utf-8";
    response.body = linkConstantsScript();
    return response;
  }
  for (const Asset& asset : kAssets) {
    if (request.path != asset.path) continue;
    std::ifstream in(context.webDir + "/" + std::string(asset.file), std::ios::binary);
    if (!in) return errorResponse(500, "500", "page missing from the web folder");
    response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    response.contentType = std::string(asset.type);
    // The connect page handles the data key: nothing else may run in it or frame it.
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'self'; frame-ancestors 'none'; base-uri 'none'");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
  }
  response.status = 404;
  response.contentType = "text/html; charset=utf-8";
  response.body = "<!doctype html><title>Not found</title><p>Not found</p>";
  return response;
}

}  // namespace lumora::devserver
