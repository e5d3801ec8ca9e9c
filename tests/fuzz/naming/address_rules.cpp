// Address-bar texts. A host is lower case, holds nothing of a scheme, path, user or port, names
// itself again (unless it still begins with "www.", which is dropped once), and is found again
// inside any address made of it; a video id is 11 characters of the id alphabet taken from the
// text of an address that has a host.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/common/fuzz_input.h"
#include "naming/title_rules.h"
#include "platform/text.h"
#include "util/text.h"

namespace {

bool isIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumora::fuzz::textOf(data, size);
  if (std::optional<std::string> host = lumora::hostOf(text)) {
    if (host->empty() || !lumora::isValidUtf8(*host)) std::abort();
    if (host->find_first_of("/?#@: \t\r\n") != std::string::npos) std::abort();
    if (lumora::toLowerUnicode(*host) != *host) std::abort();
    if (!host->starts_with("www.")) {
      if (lumora::hostOf(*host) != host) std::abort();
      if (lumora::hostOf("HTTPS://user:pw@" + *host + ":8080/a?b#c") != host) std::abort();
    }
  }
  if (std::optional<std::string> id = lumora::videoIdOf(text)) {
    if (id->size() != 11 || !std::ranges::all_of(*id, isIdCharacter)) std::abort();
    if (!text.contains(*id) || !lumora::hostOf(text)) std::abort();
  }
  return 0;
}
