#pragma once

#include "util/json.h"

namespace lumora::devserver {

// Answers a recognition request {"goals": [...], "items": [...]} with {"answers": [{"key",
// "goal"}]}, one answer per item that has a string "key".
//
// The heuristic: the words of a goal are the words of its name and description; the words of an
// item are those of its app, site, channel, title and file names. A word is a run of letters and
// digits, compared in lower case, at least three characters long, not one of a few common words.
// Each goal scores the number of its distinct words found among the item's words. The goal with
// the highest score wins if it scored at least one and no other goal scored as much; otherwise
// the answer is the item's "timerGoal" when it names one of the goals sent, else "unsure".
Json recognize(const Json& request);

}  // namespace lumora::devserver
