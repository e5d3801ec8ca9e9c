#include <gio/gio.h>

#include <string>

#include "platform/open_url.h"

namespace lumora {

void openInBrowser(std::string_view url) {
  std::string address(url);
  // GIO hands the address to the default handler of its scheme as one argument; no shell runs.
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace lumora
