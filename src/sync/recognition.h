#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/records.h"
#include "sync/sync_context.h"
#include "util/json.h"

namespace lumora {

// Segments shorter than this are not worth asking about.
inline constexpr int64_t kShortestRecognizedMs = 60000;
inline constexpr std::size_t kItemsPerRequest = 20;
inline constexpr std::size_t kGoalsPerRequest = 30;

// One thing to ask the site about: the key text it is known by, the segment that shows it and,
// for teaching, the goal the smart timer attributed it to.
struct RecognitionItem {
  std::string key;
  Segment segment;
  std::optional<std::string> taught;
  bool operator==(const RecognitionItem&) const = default;
};

// The pages and channels never asked about, from segments of at least kShortestRecognizedMs, one
// item per key, at most kItemsPerRequest, in the order of `segments`.
std::vector<RecognitionItem> askingBatch(const std::vector<Segment>& segments,
                                         const std::map<std::string, Memo>& guesses);
// The pages the smart timer taught and the site has not yet been told about, at most
// kItemsPerRequest.
std::vector<RecognitionItem> teachingBatch(const std::vector<Segment>& segments,
                                           const std::map<std::string, Memo>& guesses);

// The request body: the first kGoalsPerRequest goals and the items, names cut to 300 characters,
// with the footage names of After Effects projects (read from the project file only here).
Json recognitionBody(Files& files, const std::vector<Goal>& goals, const std::vector<RecognitionItem>& items);
// Stores each answer of the reply as a memo under its key; an answer the site was unsure of
// keeps the goal that an item of `items` was taught. Malformed answers are skipped.
void storeAnswers(const Json& reply, const std::vector<RecognitionItem>& items,
                  std::map<std::string, Memo>& guesses, int64_t nowMs);

// Asks the site which goals the items belong to and stores the answers. Nothing is sent without
// goals or items. Gives the line to log when the request failed; the memos are then unchanged.
std::optional<std::string> requestRecognition(const SyncContext& context, const std::vector<Goal>& goals,
                                              const std::vector<RecognitionItem>& items,
                                              std::map<std::string, Memo>& guesses);

// The recognition work of a cycle over its upload candidates: prunes old memos, asks about new
// pages and channels that no rule covers, then passes on what the smart timer taught. Failures
// are logged and never end the cycle.
void recognizeCandidates(const SyncContext& context, const std::vector<Segment>& candidates,
                         const std::vector<Rule>& rules, const std::vector<Goal>& goals,
                         std::map<std::string, Memo>& guesses);

}  // namespace lumora
