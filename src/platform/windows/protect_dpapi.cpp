#include <windows.h>

#include <dpapi.h>

#include "platform/protect.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

DATA_BLOB blobOf(std::string_view bytes) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

}  // namespace

// The data protection API seals the bytes under a key of the signed-in Windows user: no
// description, no extra entropy, no prompt, so only the same user on this computer can open them.
Result<std::string> protectForUser(std::string_view plain) {
  if (plain.size() > 0x7FFFFFFF) return failure("the data is too large to be protected");
  DATA_BLOB input = blobOf(plain);
  DATA_BLOB output{};
  if (!::CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output)) {
    return failure(win32::lastErrorText("CryptProtectData"));
  }
  win32::UniqueLocal owner(output.pbData);
  return std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
}

std::optional<std::string> unprotectForUser(std::string_view sealed) {
  if (sealed.empty() || sealed.size() > 0x7FFFFFFF) return std::nullopt;
  DATA_BLOB input = blobOf(sealed);
  DATA_BLOB output{};
  if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output)) return std::nullopt;
  win32::UniqueLocal owner(output.pbData);
  std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
  // The tokens should not linger in memory the system hands out again.
  ::SecureZeroMemory(output.pbData, output.cbData);
  return plain;
}

// The data protection API keeps its keys with the user's profile: there is no store to be locked.
std::optional<std::string> keyStoreProblem() { return std::nullopt; }

}  // namespace lumora
