#include <windows.h>

#include "platform/windows/shell_runtime.h"
#include "platform/windows/win32.h"

namespace lumora::win32 {

// The page's files are resources of type RCDATA named after the file with its dots as underscores
// (see lumora.rc.in); the system compares resource names without regard to letter case.
std::string builtInFile(std::string_view name) {
  std::wstring resourceName = wideFromUtf8(name);
  for (wchar_t& c : resourceName) {
    if (c == L'.') c = L'_';
  }
  HMODULE module = programInstance();
  HRSRC resource = ::FindResourceW(module, resourceName.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!resource) return "";
  HGLOBAL loaded = ::LoadResource(module, resource);
  const DWORD size = ::SizeofResource(module, resource);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return "";
  // Resources live as long as the module; nothing is freed.
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace lumora::win32
