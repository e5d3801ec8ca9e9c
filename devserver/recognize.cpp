#include "recognize.h"

#include <set>
#include <string>

#include "contract.h"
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

Result<void> textUpTo(const Json& object, std::string_view name, std::size_t limit, bool nullable) {
  const Json& value = object[std::string(name)];
  if (value.is_null() && nullable) return {};
  if (!value.is_string())
    return failure("\"" + std::string(name) + "\" is a text" + (nullable ? " or null" : ""));
  if (characterCount(value.get_ref<const std::string&>()) > limit) {
    return failure("\"" + std::string(name) + "\" is cut to " + std::to_string(limit) + " characters");
  }
  return {};
}

}  // namespace

Result<void> checkRecognitionRequest(const Json& body) {
  const Json& goals = body["goals"];
  const Json& items = body["items"];
  if (!goals.is_array() || goals.empty() || goals.size() > kMaxGoals) {
    return failure("\"goals\" is an array of 1 to " + std::to_string(kMaxGoals) + " goals");
  }
  if (!items.is_array() || items.empty() || items.size() > kMaxItems) {
    return failure("\"items\" is an array of 1 to " + std::to_string(kMaxItems) + " items");
  }
  for (const Json& goal : goals) {
    if (auto exact = hasExactMembers(goal, {"description", "id", "name"}); !exact)
      return failure("goal: " + exact.error());
    if (auto id = textUpTo(goal, "id", SIZE_MAX, false); !id) return failure("goal: " + id.error());
    for (auto [name, nullable] : {std::pair{"name", false}, std::pair{"description", true}}) {
      if (auto text = textUpTo(goal, name, kMaxTextCharacters, nullable); !text)
        return failure("goal: " + text.error());
    }
  }
  for (const Json& item : items) {
    if (auto exact = hasExactMembers(item, {"app", "channel", "file", "key", "site", "timerGoal", "title"});
        !exact) {
      return failure("item: " + exact.error());
    }
    const Json& key = item["key"];
    if (!key.is_string() || !(key.get_ref<const std::string&>().starts_with("page:") ||
                              key.get_ref<const std::string&>().starts_with("channel:"))) {
      return failure("item: \"key\" is a page or channel key text");
    }
    for (auto [name, nullable] : {std::pair{"app", false}, std::pair{"site", true},
                                  std::pair{"channel", true}, std::pair{"title", false}}) {
      if (auto text = textUpTo(item, name, kMaxTextCharacters, nullable); !text)
        return failure("item: " + text.error());
    }
    if (auto goal = textUpTo(item, "timerGoal", SIZE_MAX, true); !goal)
      return failure("item: " + goal.error());
    const Json& files = item["file"];
    if (!files.is_array() || files.size() > kMaxFiles) {
      return failure("item: \"file\" is an array of at most " + std::to_string(kMaxFiles) + " names");
    }
    for (const Json& file : files) {
      if (!file.is_string() || characterCount(file.get_ref<const std::string&>()) > kMaxFileCharacters) {
        return failure("item: file names are texts cut to " + std::to_string(kMaxFileCharacters) +
                       " characters");
      }
    }
  }
  return {};
}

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
    // The site says so when it cannot tell; a taught goal stays the device's to keep.
    if (bestScore == 0 || tie) best = "unsure";
    answers.push_back({{"goal", best}, {"key", *key}});
  }
  return {{"answers", answers}};
}

}  // namespace lumora::devserver
