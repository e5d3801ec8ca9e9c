#include "recognize.h"

#include <set>
#include <string>

#include "platform/text.h"
#include "util/text.h"

namespace lumora::devserver {

namespace {

const std::set<std::string>& commonWords() {
  static const std::set<std::string> words = {"the", "and",  "for",   "with", "www",  "com",   "org",
                                              "net", "http", "https", "exe",  "html", "новая", "для"};
  return words;
}

void addWords(std::set<std::string>& words, const Json* value) {
  if (!value || !value->is_string()) return;
  std::u32string text = toCodePoints(toLowerUnicode(value->get<std::string>()));
  std::u32string word;
  auto finish = [&] {
    if (word.size() >= 3) {
      std::string utf8 = fromCodePoints(word);
      if (!commonWords().contains(utf8)) words.insert(utf8);
    }
    word.clear();
  };
  for (char32_t c : text) {
    if (isAlphabetic(c) || isNumeric(c)) {
      word += c;
    } else {
      finish();
    }
  }
  finish();
}

}  // namespace

Json recognize(const Json& request) {
  Json answers = Json::array();
  const Json* goals = member(request, "goals");
  const Json* items = member(request, "items");
  std::vector<std::pair<std::string, std::set<std::string>>> goalWords;
  if (goals && goals->is_array()) {
    for (const Json& goal : *goals) {
      auto id = goal.is_object() ? stringMember(goal, "id") : std::nullopt;
      if (!id) continue;
      std::set<std::string> words;
      addWords(words, member(goal, "name"));
      addWords(words, member(goal, "description"));
      goalWords.emplace_back(*id, std::move(words));
    }
  }
  if (!items || !items->is_array()) return {{"answers", answers}};
  for (const Json& item : *items) {
    auto key = item.is_object() ? stringMember(item, "key") : std::nullopt;
    if (!key) continue;
    std::set<std::string> words;
    for (const char* name : {"app", "site", "channel", "title"}) addWords(words, member(item, name));
    if (const Json* files = member(item, "file"); files && files->is_array()) {
      for (const Json& file : *files) addWords(words, &file);
    }
    std::string best = "unsure";
    size_t bestScore = 0;
    bool tie = false;
    for (const auto& [id, wanted] : goalWords) {
      size_t score = 0;
      for (const std::string& word : wanted) score += words.contains(word) ? 1 : 0;
      if (score > bestScore) {
        best = id;
        bestScore = score;
        tie = false;
      } else if (score == bestScore && score > 0) {
        tie = true;
      }
    }
    if (bestScore == 0 || tie) {
      best = "unsure";
      if (auto taught = stringMember(item, "timerGoal")) {
        for (const auto& [id, wanted] : goalWords) {
          if (id == *taught) best = id;
        }
      }
    }
    answers.push_back({{"goal", best}, {"key", *key}});
  }
  return {{"answers", answers}};
}

}  // namespace lumora::devserver
