#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "platform/open_url.h"
#include "platform/windows/win32.h"
#include "util/text.h"

namespace lumora {

void openInBrowser(std::string_view url) {
  // The shell's "open" verb runs whatever it is given, programs and documents too; only web
  // addresses go to it, so that it can do nothing but start the default browser.
  if (!startsWithIgnoringAsciiCase(url, "https://") && !startsWithIgnoringAsciiCase(url, "http://")) return;
  const std::wstring address = win32::wideFromUtf8(url);
  // An address that is not valid UTF-8 cannot be converted. Given an empty text instead, the shell
  // would open the current folder, so nothing is opened at all.
  if (win32::utf8FromWide(address) != url) return;
  ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void openInBrowserPrivately(std::string_view url, const std::filesystem::path&) {
  // A process's command line is read from its memory, which Windows lets only its own user (and
  // administrators) read, so the address itself can go to the browser. The caller is a worker
  // thread: the shell's "open" may hand the address to a COM server, which needs an apartment.
  const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  openInBrowser(url);
  if (SUCCEEDED(apartment)) ::CoUninitialize();
}

}  // namespace lumora
