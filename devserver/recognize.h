#pragma once

#include <cstddef>

#include "util/json.h"
#include "util/result.h"

namespace lumora::devserver {

// The bounds of a recognition request.
inline constexpr std::size_t kMaxGoals = 30;
inline constexpr std::size_t kMaxItems = 20;
inline constexpr std::size_t kMaxFiles = 20;
inline constexpr std::size_t kMaxTextCharacters = 300;
inline constexpr std::size_t kMaxFileCharacters = 100;

// A request as the program sends it, given a body that has exactly the members "goals" and
// "items": each goal {"description", "id", "name"} and each item {"app", "channel", "file", "key",
// "site", "timerGoal", "title"}, none empty or over its bounds, texts cut to their lengths and keys
// that are page or channel key texts.
Result<void> checkRecognitionRequest(const Json& body);

// Answers a recognition request {"goals": [...], "items": [...]} with {"answers": [{"key",
// "goal"}]}, one answer per item that has a string "key".
//
// The heuristic: the words of a goal are the words of its name and description; the words of an
// item are those of its app, site, channel, title and file names. A word is a run of letters and
// digits, compared in lower case, at least three characters long, not one of a few common words.
// Each goal scores the number of its distinct words found among the item's words. The goal with
// the highest score wins if it scored at least one and no other goal scored as much; otherwise
// the answer is "unsure", also for an item with a "timerGoal" (the device keeps that one itself).
Json recognize(const Json& request);

}  // namespace lumora::devserver
