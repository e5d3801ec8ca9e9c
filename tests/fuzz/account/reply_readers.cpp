// A reply of the site or the backend: "<status> <body>" (anything else is a transport failure).
// The three readers agree with one another: a failure is the client's text for all of them, an
// error status is "http <status>" for the two that judge it, and a body reads the same wherever
// it is read, as the strict parser reads it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/backend_client.h"
#include "fuzz/common/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lumora::Result<lumora::HttpResponse> outcome =
      lumora::fuzz::replyOf(lumora::fuzz::textOf(data, size));
  const lumora::Result<lumora::Reply> reply = lumora::readReply(outcome);
  const lumora::Result<lumora::Json> got = lumora::readGetReply(outcome);
  const lumora::Result<lumora::Json> sent = lumora::readSendReply(outcome);
  if (!outcome) {
    if (reply || got || sent) std::abort();
    if (reply.error() != outcome.error() || got.error() != outcome.error() || sent.error() != outcome.error())
      std::abort();
    return 0;
  }
  const std::optional<lumora::Json> parsed = lumora::parseJsonStrict(outcome->body);
  if (!reply || reply->status != outcome->status || reply->body != parsed.value_or(nullptr)) std::abort();
  if (outcome->status >= 400) {
    const std::string expected = "http " + std::to_string(outcome->status);
    if (got || sent || got.error() != expected || sent.error() != expected) std::abort();
    return 0;
  }
  if (got.has_value() != parsed.has_value() || (got && *got != *parsed)) std::abort();
  if (!got && got.error().empty()) std::abort();
  if (!sent || *sent != parsed.value_or(nullptr)) std::abort();
  return 0;
}
