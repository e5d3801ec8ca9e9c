// Display names of applications on Windows: the executables of packaged (Store) applications are
// named as the Start menu names their applications; any other executable keeps its file name.

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <map>
#include <mutex>

#include "platform/app_names.h"
#include "platform/windows/com.h"
#include "platform/windows/package_names.h"
#include "platform/windows/win32.h"
#include "util/text.h"

namespace lumora {
namespace win32 {
namespace {

// The longest application user model id, with its terminating zero.
constexpr UINT32 kMaxModelId = 130 + 1;

using GetApplicationUserModelIdFunction = LONG(WINAPI*)(HANDLE, UINT32*, PWSTR);

struct PackagedApplications {
  std::mutex mutex;
  std::map<std::string, std::wstring> idOfExecutable;        // by lower-case executable name
  std::map<std::wstring, std::optional<std::string>> names;  // by id, once asked
};

PackagedApplications& applications() {
  static PackagedApplications* instance = new PackagedApplications;
  return *instance;
}

}  // namespace

std::optional<std::wstring> applicationUserModelId(HANDLE process) {
  // Windows 8 and later; looked up so that the program still starts where it is missing.
  static const auto get = reinterpret_cast<GetApplicationUserModelIdFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetApplicationUserModelId")));
  if (!get || !process) return std::nullopt;
  wchar_t id[kMaxModelId] = {};
  UINT32 length = kMaxModelId;
  if (get(process, &length, id) != ERROR_SUCCESS || length <= 1) return std::nullopt;
  return std::wstring(id, length - 1);
}

void notePackagedApplication(std::string_view executable, const std::wstring& id) {
  PackagedApplications& a = applications();
  std::lock_guard lock(a.mutex);
  a.idOfExecutable[asciiLower(executable)] = id;
}

std::optional<std::string> packagedApplicationName(const std::wstring& id) {
  ComApartment apartment;
  if (!apartment.usable()) return std::nullopt;
  // The Start menu's Apps folder holds every installed application under its model id.
  ComPtr<IShellItem> item;
  if (FAILED(::SHCreateItemInKnownFolder(FOLDERID_AppsFolder, KF_FLAG_DONT_VERIFY, id.c_str(), IID_IShellItem,
                                         item.receiveVoid())) ||
      !item) {
    return std::nullopt;
  }
  LPWSTR name = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_NORMALDISPLAY, &name)) || !name) return std::nullopt;
  std::string utf8 = utf8FromWide(name);
  ::CoTaskMemFree(name);
  // Without a name of its own the shell answers with the id itself, which names nothing.
  if (utf8.empty() || wideFromUtf8(utf8) == id) return std::nullopt;
  return utf8;
}

}  // namespace win32

std::optional<std::string> applicationDisplayName(std::string_view executable) {
  win32::PackagedApplications& a = win32::applications();
  std::wstring id;
  {
    std::lock_guard lock(a.mutex);
    auto found = a.idOfExecutable.find(asciiLower(executable));
    if (found == a.idOfExecutable.end()) return std::nullopt;
    id = found->second;
    auto named = a.names.find(id);
    if (named != a.names.end()) return named->second;
  }
  // Asked once per application: the shell's answer does not change while the program runs.
  std::optional<std::string> name = win32::packagedApplicationName(id);
  std::lock_guard lock(a.mutex);
  a.names[id] = name;
  return name;
}

}  // namespace lumora
