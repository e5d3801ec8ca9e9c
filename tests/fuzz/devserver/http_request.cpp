// Requests as any client may send them to the stand-in. The head parser gives a head whose own
// bytes parse to the same head, and the chunked decoder gives the same body and stops at the same
// byte however the bytes are cut into pieces, never growing past its limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/common/fuzz_input.h"
#include "http_parser.h"

namespace {

using namespace lumora::devserver;

constexpr std::size_t kLimit = 4096;

void checkHead(std::string_view text) {
  HeadParse parse = parseRequestHead(text);
  if (parse.state != HeadParse::State::kDone) return;
  if (parse.length > text.size() || parse.head.target.empty() || parse.head.target[0] != '/') std::abort();
  HeadParse again = parseRequestHead(text.substr(0, parse.length));
  if (again.state != HeadParse::State::kDone || again.length != parse.length ||
      again.head.headers != parse.head.headers || again.head.target != parse.head.target) {
    std::abort();
  }
  BodyPlanResult plan = planBody(parse.head, kLimit);
  if (plan.ok && plan.plan.kind == BodyPlan::Kind::kLength && plan.plan.length > kLimit) std::abort();
}

void checkChunked(std::string_view text, std::size_t pieceSize) {
  ChunkedDecoder whole(kLimit);
  std::size_t wholeUsed = whole.feed(text);
  ChunkedDecoder pieces(kLimit);
  std::size_t used = 0;
  while (used < text.size() && pieces.state() == ChunkedDecoder::State::kMore) {
    used += pieces.feed(text.substr(used, pieceSize));
  }
  if (whole.state() != pieces.state() || whole.body() != pieces.body() || whole.body().size() > kLimit)
    std::abort();
  if (whole.state() == ChunkedDecoder::State::kDone && wholeUsed != used) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumora::fuzz::textOf(data, size);
  checkHead(text);
  checkChunked(text, 1 + (size > 0 ? data[0] % 13 : 0));
  return 0;
}
