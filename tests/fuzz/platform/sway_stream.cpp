// Any bytes on sway's IPC socket, in pieces of any size: whole messages come out of them as they
// complete and every one is applied, and the window in front that results always has an id.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/wayland_sway.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets how the rest is cut into reads.
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  lumora::SwayStream stream;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    stream.feed(bytes.substr(at, piece));
    while (std::optional<lumora::SwayStream::Message> message = stream.next()) {
      if (stream.broken()) abort();
      stream.apply(*message);
      if (stream.front() && stream.front()->id == 0) abort();
    }
  }
  if (stream.broken() && (stream.partial() || stream.next())) abort();
  return 0;
}
