#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "store/records.h"

namespace lumora {

// Memos not used for this long are forgotten, and at most kMemosKept are kept.
inline constexpr int64_t kMemoMaxAgeMs = 2592000000;  // 30 days
inline constexpr std::size_t kMemosKept = 5000;

// "page:<app>:<page>" with the app in lower case and the page trimmed and in lower case; nothing
// for a segment without a page.
std::optional<std::string> pageKey(const Segment& segment);
// What recognition asks about: the channel ("channel:<channel>", trimmed and in lower case) of a
// segment that has both a page and a channel, else its page key; nothing without a page.
std::optional<std::string> recognitionKey(const Segment& segment);
// The key under which a key text's memo is stored: its SHA-256 in lower-case hexadecimal, so the
// memo map holds no names.
std::string memoKey(const std::string& keyText);

// The memo key holding the segment's answer: the channel's answer, unless the site was unsure of
// the channel and the page has a memo of its own. Nothing when neither has a memo.
std::optional<std::string> findMemo(const Segment& segment, const std::map<std::string, Memo>& guesses);

// Forgets memos unused for kMemoMaxAgeMs or more, then the oldest beyond kMemosKept (among memos
// of the same age, the one with the smaller key goes first).
void pruneMemos(std::map<std::string, Memo>& guesses, int64_t nowMs);

}  // namespace lumora
