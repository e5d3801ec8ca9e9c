// "enc1" texts from the backend. The first byte chooses what the rest is:
// - even: a text as it arrived; whatever opens must be UTF-8.
// - odd: a plaintext (after two bytes that pick a position and one byte that replaces it). Its
//   encryption opens to it exactly when it is UTF-8, under no other associated data, and no
//   longer once any one byte of the text is changed or the text is cut short: the base64 pieces
//   must be read strictly, or two texts would open to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/field_encryption.h"
#include "fuzz/common/fuzz_input.h"
#include "util/text.h"

namespace {

const std::vector<uint8_t> kKey(32, 0x5a);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = lumora::fuzz::textOf(data + 1, size - 1);
  const std::string ad = lumora::activityAssociatedData("1a2b3c4d-1700000000000", "page");
  if (data[0] % 2 == 0) {
    std::optional<std::string> plain = lumora::decryptField(kKey, rest, ad);
    if (plain && !lumora::isValidUtf8(*plain)) std::abort();
    return 0;
  }
  if (rest.size() < 3) return 0;
  const std::size_t position = static_cast<unsigned char>(rest[0]) << 8 | static_cast<unsigned char>(rest[1]);
  const char replacement = rest[2];
  std::string_view plaintext = rest.substr(3);

  std::string sealed = lumora::encryptField(kKey, plaintext, ad).value();
  std::optional<std::string> opened = lumora::decryptField(kKey, sealed, ad);
  if (lumora::isValidUtf8(plaintext) ? opened != plaintext : opened.has_value()) std::abort();
  if (lumora::decryptField(kKey, sealed, lumora::activityAssociatedData("1a2b3c4d-1700000000000", "site")))
    std::abort();
  if (lumora::decryptField(kKey, std::string_view(sealed).substr(0, position % sealed.size()), ad))
    std::abort();
  std::string changed = sealed;
  changed[position % changed.size()] = replacement;
  if (changed != sealed && lumora::decryptField(kKey, changed, ad)) std::abort();
  return 0;
}
