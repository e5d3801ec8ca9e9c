// Bodies and time texts as a client may send them to the stand-in. A body taken as the program's
// writes back unchanged and has every object's members in ascending order; a time text has the
// form of its place exactly when the program's own writer gives that very text for the time it
// stands for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/backend_client.h"
#include "contract.h"
#include "fuzz/common/fuzz_input.h"

namespace {

using namespace lumora;
using namespace lumora::devserver;

bool ascending(const Json& value) {
  if (value.is_array()) {
    for (const Json& element : value) {
      if (!ascending(element)) return false;
    }
  }
  if (!value.is_object()) return true;
  const std::string* previous = nullptr;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if ((previous && !(*previous < it.key())) || !ascending(it.value())) return false;
    previous = &it.key();
  }
  return true;
}

void checkTime(std::string_view text) {
  std::optional<int64_t> ms = parseTimeText(text);
  bool iso = hasTimeForm(text, TimeForm::kIso);
  bool autoForm = hasTimeForm(text, TimeForm::kAuto);
  if (iso && autoForm) std::abort();
  if (ms && (isoTime(*ms) == text) != iso) std::abort();
  // The auto form also allows six and nine fraction digits, which a time in milliseconds never
  // needs; up to three digits it is exactly what the program writes.
  if (ms && rfc3339Auto(*ms) == text && !autoForm) std::abort();
  if (ms && autoForm && text.size() <= 29 && rfc3339Auto(*ms) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumora::fuzz::textOf(data, size);
  checkTime(text);
  Result<Json> body = readProgramBody(text);
  if (!body) return 0;
  std::string written = dumpCompact(*body);
  Result<Json> again = readProgramBody(written);
  if (!ascending(*body) || !again || *again != *body || written.find('\0') != std::string::npos) std::abort();
  return 0;
}
