// The content of account.bin once unsealed: any text either reads as an account that survives
// being written and read again, or as no account at all.
#include <cstdint>
#include <cstdlib>

#include "fuzz/common/fuzz_input.h"
#include "state/account_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<lumora::Json> json = lumora::parseJsonStrict(lumora::fuzz::textOf(data, size));
  if (!json) return 0;
  std::optional<lumora::Account> account = lumora::accountFromJson(*json);
  if (!account) return 0;
  std::optional<lumora::Json> again =
      lumora::parseJsonStrict(lumora::dumpCompact(lumora::accountToJson(*account)));
  if (!again || lumora::accountFromJson(*again) != account) std::abort();
  return 0;
}
