#include <gio/gio.h>

#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/open_url.h"

namespace lumora {

void openInBrowser(std::string_view url) {
  std::string address(url);
  // GIO hands the address to the default handler of its scheme as one argument; no shell runs.
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void openInBrowserPrivately(std::string_view url, const std::filesystem::path& page) {
  // Every local user can read a process's command line, so the browser is given a page that only
  // this user can read (a replacement writes it 0600), and the page gives it the address.
  if (Result<void> written = systemFiles().replace(page, forwardingPage(url), Durability::kCached);
      !written) {
    writeLog("files: " + written.error());
    return;
  }
  GFile* file = g_file_new_for_path(page.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  // The page goes to the program that opens web addresses, not to whatever opens HTML files
  // (often an editor).
  if (GAppInfo* browser = g_app_info_get_default_for_uri_scheme("https")) {
    GList uris{uri, nullptr, nullptr};
    g_app_info_launch_uris(browser, &uris, nullptr, nullptr);
    g_object_unref(browser);
  } else {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  g_free(uri);
}

}  // namespace lumora
