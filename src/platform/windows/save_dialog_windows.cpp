// The save dialog on Windows: the common item dialog (IFileSaveDialog) over the page's window.
// Show runs a modal loop of its own, which goes on dispatching the window's messages, so the page
// stays drawn while the user chooses.

#include <windows.h>

#include <shobjidl.h>

#include "platform/save_dialog.h"
#include "platform/windows/com.h"
#include "platform/windows/page_window.h"
#include "platform/windows/win32.h"

namespace lumora {

std::optional<std::string> chooseSavePath(const SaveDialogRequest& request) {
  HWND owner = win32::pageWindowHandle();
  if (!owner) return std::nullopt;
  // The main thread already lives in the web view's single-threaded apartment; this only makes
  // sure of it.
  win32::ComApartment apartment;
  if (!apartment.usable()) return std::nullopt;
  win32::ComPtr<IFileSaveDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                dialog.receiveVoid()))) {
    return std::nullopt;
  }
  const std::wstring title = win32::wideFromUtf8(request.title);
  const std::wstring name = win32::wideFromUtf8(request.suggestedName);
  const std::wstring filterName = win32::wideFromUtf8(request.filterName);
  const std::wstring pattern = L"*." + win32::wideFromUtf8(request.extension);
  const std::wstring extension = win32::wideFromUtf8(request.extension);
  const COMDLG_FILTERSPEC filter = {filterName.c_str(), pattern.c_str()};
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Only files of the file system (no library or search results), a prompt before an existing
  // file is replaced, and no change of the process's current folder.
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT | FOS_NOCHANGEDIR |
                     FOS_PATHMUSTEXIST);
  dialog->SetFileTypes(1, &filter);
  dialog->SetFileTypeIndex(1);
  dialog->SetDefaultExtension(extension.c_str());
  dialog->SetFileName(name.c_str());
  dialog->SetTitle(title.c_str());
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled too
  win32::ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.receive()))) return std::nullopt;
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string chosen = win32::utf8FromWide(path);
  ::CoTaskMemFree(path);
  return chosen;
}

}  // namespace lumora
