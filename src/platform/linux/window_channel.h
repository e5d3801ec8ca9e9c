#pragma once

// The line the program and its window process talk over: one end of a socket pair each, one
// JSON object per line.
//
// From the window process: {"invoke":<id>,"name":"…","args":"<JSON text>"} (a call of the page's
// bridge), {"quit":true} (Ctrl+Q), {"hidden":<n>} (the window was closed and its page let go after
// the n-th show), {"chosen":<id>,"path":"…"} (the answer of a save dialog, without a path when
// cancelled), {"zoom":<level>} (the user zoomed the page), {"problem":"…"} (no window can be
// shown; the process then ends).
// From the program: {"show":<n>,"zoom":<level>} (present the window, its page at that zoom),
// {"reply":<id>,"result":"<JSON text>"} or
// {"reply":<id>,"error":"…"} (the answer to the call of that number, in whatever order the calls
// are done), {"choose":<id>,"title":"…","name":"…","filter":"…","extension":"…"} (show the save
// dialog, asked by an export that the page called).
// Either side ends the conversation by closing its end: the program once the window is closed,
// the window process when it ends. The other side reads the end of the stream.

#include <optional>
#include <string>

#include "util/json.h"

namespace lumora {

// The file descriptor the window process finds its end of the pair at.
constexpr int kWindowSocketFd = 3;
// The argument that starts the program as a window process, followed by that descriptor.
constexpr char kWindowProcessArgument[] = "--window-process=";

// Writes `message` and a line feed, waiting while the socket is full. False when the other end
// is gone or the socket's send time-out passed.
bool sendWindowMessage(int socket, const Json& message);

// The page zoom a message carries in "zoom": a number within the zoom steps the window offers
// (from half to twice the size); nothing otherwise.
std::optional<double> zoomOf(const Json& message);

// What has arrived on a socket, cut into messages.
class WindowMessageReader {
 public:
  // Reads what is there, waiting for it unless the socket is known to be readable. False at the
  // end of the stream or on an error.
  bool readFrom(int socket);
  // The next whole message read; a line that is no JSON object is skipped.
  std::optional<Json> next();

 private:
  std::string buffer_;
};

}  // namespace lumora
