#include "goals/memo_keys.h"

#include <algorithm>
#include <vector>

#include "platform/crypto.h"
#include "platform/text.h"
#include "util/text.h"

namespace lumora {

std::optional<std::string> pageKey(const Segment& segment) {
  if (!segment.page) return std::nullopt;
  return "page:" + toLowerUnicode(segment.app) + ":" + toLowerUnicode(trimWhiteSpace(*segment.page));
}

std::optional<std::string> recognitionKey(const Segment& segment) {
  if (!segment.page) return std::nullopt;
  if (segment.channel) return "channel:" + toLowerUnicode(trimWhiteSpace(*segment.channel));
  return pageKey(segment);
}

std::string memoKey(const std::string& keyText) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (uint8_t byte : sha256(std::string_view(keyText))) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

std::optional<std::string> findMemo(const Segment& segment, const std::map<std::string, Memo>& guesses) {
  // Asked on every tick; without memos (no account) nothing needs hashing.
  if (guesses.empty()) return std::nullopt;
  const std::optional<std::string> key = recognitionKey(segment);
  if (!key) return std::nullopt;
  const std::string first = memoKey(*key);
  const auto found = guesses.find(first);
  if (found != guesses.end() && found->second.answer != "unsure") return first;
  const std::string page = memoKey(*pageKey(segment));
  if (guesses.contains(page)) return page;
  if (found != guesses.end()) return first;
  return std::nullopt;
}

void pruneMemos(std::map<std::string, Memo>& guesses, int64_t nowMs) {
  std::erase_if(guesses, [&](const auto& entry) { return nowMs - entry.second.atMs >= kMemoMaxAgeMs; });
  if (guesses.size() <= kMemosKept) return;
  std::vector<std::pair<int64_t, std::string>> byAge;
  byAge.reserve(guesses.size());
  for (const auto& [key, memo] : guesses) byAge.emplace_back(memo.atMs, key);
  const std::size_t excess = guesses.size() - kMemosKept;
  std::nth_element(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(excess), byAge.end());
  for (std::size_t i = 0; i < excess; ++i) guesses.erase(byAge[i].second);
}

}  // namespace lumora
