// A browser state file and a message of the extension, as any program or a damaged disk may
// leave them. Whatever reads as a state writes back to a text that reads as the same state, and a
// message the relay accepts always becomes a file the collector can read. The relay reads
// messages as they stream past; it must accept exactly what a reading of the whole document
// accepts, with the same result.
#include <cstdint>
#include <cstdlib>

#include "browser/browser_state.h"
#include "fuzz/common/fuzz_input.h"
#include "util/json.h"

namespace {

// A member that may be absent or null, else must be a string; the outer optional is empty when
// it has another type.
std::optional<std::optional<std::string>> nullableString(const lumora::Json& object, std::string_view name) {
  const lumora::Json* value = lumora::member(object, name);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::nullopt;
  return std::optional<std::string>(value->get<std::string>());
}

// The message as a reading of the whole document gives it.
std::optional<lumora::BrowserState> referenceMessage(std::string_view text) {
  std::optional<lumora::Json> json = lumora::parseJsonStrict(text);
  if (!json || !json->is_object()) return std::nullopt;
  lumora::BrowserState state;
  if (const lumora::Json* title = lumora::member(*json, "title")) {
    if (!title->is_string()) return std::nullopt;
    state.title = title->get<std::string>();
  }
  auto site = nullableString(*json, "site");
  auto channel = nullableString(*json, "channel");
  if (!site || !channel) return std::nullopt;
  state.site = *site;
  state.channel = *channel;
  if (const lumora::Json* focused = lumora::member(*json, "focused")) {
    if (!focused->is_boolean()) return std::nullopt;
    state.focused = focused->get<bool>();
  }
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumora::fuzz::textOf(data, size);
  if (std::optional<lumora::BrowserState> state = lumora::parseBrowserState(text)) {
    if (lumora::parseBrowserState(lumora::browserStateText(*state)) != state) std::abort();
  }
  std::optional<lumora::BrowserState> message = lumora::parseTabMessage(text);
  if (message != referenceMessage(text)) std::abort();
  if (message) {
    message->atMs = 1700000000123;
    if (lumora::parseBrowserState(lumora::browserStateText(*message)) != message) std::abort();
  }
  return 0;
}
