// A browser state file and a message of the extension, as any program or a damaged disk may
// leave them. Whatever reads as a state writes back to a text that reads as the same state, and a
// message the relay accepts always becomes a file the collector can read.
#include <cstdint>
#include <cstdlib>

#include "browser/browser_state.h"
#include "fuzz/common/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumora::fuzz::textOf(data, size);
  if (std::optional<lumora::BrowserState> state = lumora::parseBrowserState(text)) {
    if (lumora::parseBrowserState(lumora::browserStateText(*state)) != state) std::abort();
  }
  if (std::optional<lumora::BrowserState> message = lumora::parseTabMessage(text)) {
    message->atMs = 1700000000123;
    if (lumora::parseBrowserState(lumora::browserStateText(*message)) != message) std::abort();
  }
  return 0;
}
