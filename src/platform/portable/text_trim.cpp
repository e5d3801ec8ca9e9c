#include "platform/text.h"
#include "util/text.h"

namespace lumora {
namespace {

bool isAsciiWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  if (isAscii(text)) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isAsciiWhiteSpace(text[begin])) ++begin;
    while (end > begin && isAsciiWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!isWhiteSpace(nextCodePoint(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end;
    if (!isWhiteSpace(previousCodePoint(text, begin, start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace lumora
