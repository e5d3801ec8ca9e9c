#include "sync/recognition.h"

#include <algorithm>
#include <set>

#include "account/backend_client.h"
#include "goals/memo_keys.h"
#include "goals/rule_match.h"
#include "naming/editors.h"
#include "naming/segment_names.h"
#include "platform/log.h"
#include "sync/project_files.h"
#include "util/path.h"
#include "util/text.h"

namespace lumora {
namespace {

constexpr std::size_t kTextChars = 300;

std::string cut(const std::string& text) {
  if (text.size() <= kTextChars) return text;  // fewer bytes than characters allowed
  std::u32string points = toCodePoints(text);
  if (points.size() <= kTextChars) return text;
  points.resize(kTextChars);
  return fromCodePoints(points);
}

Json cutOrNull(const std::optional<std::string>& text) { return text ? Json(cut(*text)) : Json(nullptr); }

Json footageNames(Files& files, const Segment& segment) {
  Json names = Json::array();
  if (!isProjectEditor(segment.app)) return names;
  const std::optional<std::string> project = projectPath(segment.title);
  if (!project) return names;
  for (std::string& name : projectFileNames(files, pathFromUtf8(*project))) names.push_back(std::move(name));
  return names;
}

}  // namespace

std::vector<RecognitionItem> askingBatch(const std::vector<Segment>& segments,
                                         const std::map<std::string, Memo>& guesses) {
  std::vector<RecognitionItem> items;
  std::set<std::string> taken;
  for (const Segment& segment : segments) {
    if (items.size() >= kItemsPerRequest) break;
    std::optional<std::string> key = recognitionKey(segment);
    if (!key || segment.endMs - segment.startMs < kShortestRecognizedMs) continue;
    std::string hashed = memoKey(*key);
    if (guesses.contains(hashed) || !taken.insert(std::move(hashed)).second) continue;
    items.push_back({std::move(*key), segment, std::nullopt});
  }
  return items;
}

std::vector<RecognitionItem> teachingBatch(const std::vector<Segment>& segments,
                                           const std::map<std::string, Memo>& guesses) {
  std::vector<RecognitionItem> items;
  for (const Segment& segment : segments) {
    if (items.size() >= kItemsPerRequest) break;
    std::optional<std::string> key = pageKey(segment);
    if (!key) continue;
    const auto memo = guesses.find(memoKey(*key));
    if (memo == guesses.end() || !memo->second.taught) continue;
    if (std::any_of(items.begin(), items.end(), [&](const RecognitionItem& i) { return i.key == *key; }))
      continue;
    items.push_back({std::move(*key), segment, memo->second.answer});
  }
  return items;
}

Json recognitionBody(Files& files, const std::vector<Goal>& goals,
                     const std::vector<RecognitionItem>& items) {
  Json goalList = Json::array();
  for (std::size_t i = 0; i < goals.size() && i < kGoalsPerRequest; ++i) {
    goalList.push_back({{"description", cutOrNull(goals[i].description)},
                        {"id", goals[i].id},
                        {"name", cut(goals[i].name)}});
  }
  Json itemList = Json::array();
  for (const RecognitionItem& item : items) {
    const Segment& s = item.segment;
    itemList.push_back({{"app", cut(s.app)},
                        {"channel", cutOrNull(s.channel)},
                        {"file", footageNames(files, s)},
                        {"key", item.key},
                        {"site", cutOrNull(s.site)},
                        {"timerGoal", item.taught ? Json(*item.taught) : Json(nullptr)},
                        {"title", cut(s.page.value_or(s.title))}});
  }
  return {{"goals", std::move(goalList)}, {"items", std::move(itemList)}};
}

void storeAnswers(const Json& reply, const std::vector<RecognitionItem>& items,
                  std::map<std::string, Memo>& guesses, int64_t nowMs) {
  const Json* answers = reply.is_object() ? member(reply, "answers") : nullptr;
  if (!answers || !answers->is_array()) return;
  for (const Json& answer : *answers) {
    if (!answer.is_object()) continue;
    const std::optional<std::string> key = stringMember(answer, "key");
    if (!key) continue;
    std::string goal = stringMember(answer, "goal").value_or("unsure");
    const auto item =
        std::find_if(items.begin(), items.end(), [&](const RecognitionItem& i) { return i.key == *key; });
    if (item != items.end() && item->taught && goal == "unsure") goal = *item->taught;
    guesses[memoKey(*key)] = Memo{std::move(goal), nowMs, false};
  }
}

std::optional<std::string> requestRecognition(const SyncContext& context, const std::vector<Goal>& goals,
                                              const std::vector<RecognitionItem>& items,
                                              std::map<std::string, Memo>& guesses) {
  if (goals.empty() || items.empty()) return std::nullopt;
  Result<Json> reply = readGetReply(context.deliver(
      withJsonBody(withBearer(siteRequest("POST", "/api/recognize"), context.account.accessToken),
                   recognitionBody(*context.files, goals, items))));
  if (!reply) return "recognize: " + reply.error();
  storeAnswers(*reply, items, guesses, context.nowMs);
  return std::nullopt;
}

void recognizeCandidates(const SyncContext& context, const std::vector<Segment>& candidates,
                         const std::vector<Rule>& rules, const std::vector<Goal>& goals,
                         std::map<std::string, Memo>& guesses) {
  pruneMemos(guesses, context.nowMs);
  std::vector<Segment> unruled;
  for (const Segment& segment : candidates) {
    if (!matchRule(segment, rules)) unruled.push_back(segment);
  }
  if (auto message = requestRecognition(context, goals, askingBatch(unruled, guesses), guesses))
    writeLog(*message);
  if (auto message = requestRecognition(context, goals, teachingBatch(unruled, guesses), guesses))
    writeLog(*message);
}

}  // namespace lumora
