// Time stamps from backend rows. Whatever parseTime accepts is a moment that both forms the
// program writes give back unchanged; a value that is not a JSON string is never a time.
#include <cstdint>
#include <cstdlib>

#include "account/backend_client.h"
#include "fuzz/common/fuzz_input.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumora::fuzz::textOf(data, size);
  std::optional<int64_t> ms = lumora::parseTimeText(text);
  if (lumora::isValidUtf8(text) && lumora::parseTime(lumora::Json(std::string(text))) != ms) std::abort();
  if (std::optional<lumora::Json> json = lumora::parseJsonStrict(text); json && !json->is_string()) {
    if (lumora::parseTime(*json)) std::abort();
  }
  if (!ms) return 0;
  if (lumora::parseTimeText(lumora::isoTime(*ms)) != ms) std::abort();
  if (lumora::parseTimeText(lumora::rfc3339Auto(*ms)) != ms) std::abort();
  return 0;
}
