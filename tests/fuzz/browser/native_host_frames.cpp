// The relay's standard input: any bytes a browser (or anything else) may write. The relay must
// stop at the end of the input or at a frame announced too long, skip frames that are not valid
// messages, and leave the state file holding exactly the last valid message it read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "browser/native_host.h"
#include "fuzz/common/fuzz_input.h"

namespace {

constexpr int64_t kNowMs = 1700000000123;

// A folder of this process's own, removed again when the fuzzer exits.
struct ScratchDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lumora-fuzz-relay-" + std::to_string(getpid()));
  ScratchDir() { std::filesystem::create_directories(path); }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& stateFile() {
  static const ScratchDir dir;
  static const std::filesystem::path file = dir.path / "chrome.json";
  return file;
}

// What the relay should leave behind, read from the frames independently of it.
std::optional<lumora::BrowserState> lastValidMessage(std::string_view input) {
  std::optional<lumora::BrowserState> last;
  while (input.size() >= 4) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(input[i]);
    input.remove_prefix(4);
    if (length > lumora::kMaxFrameBytes || length > input.size()) break;
    if (std::optional<lumora::BrowserState> state = lumora::parseTabMessage(input.substr(0, length))) {
      state->atMs = kNowMs;
      last = state;
    }
    input.remove_prefix(length);
  }
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = lumora::fuzz::textOf(data, size);
  std::filesystem::remove(stateFile());
  // fmemopen refuses an empty buffer; an empty input is the same as one that ends at once.
  std::string copy = size ? std::string(input) : std::string(1, '\0');
  std::FILE* stream = fmemopen(copy.data(), size ? size : 1, "rb");
  if (!stream) std::abort();
  if (size == 0) std::fgetc(stream);
  lumora::relayTabMessages(stream, lumora::systemFiles(), stateFile(), [] { return kNowMs; });
  std::fclose(stream);
  if (lumora::readBrowserState(lumora::systemFiles(), stateFile()) != lastValidMessage(input)) std::abort();
  return 0;
}
