// Rows and answers the sync cycle reads from the backend and the site. The first byte picks the
// reader; the rest are the replies to its requests, separated by NUL bytes ("<status> <body>",
// anything else a transport failure; the pure readers take the first reply's body).
// - 0 rules, 1 goals, 2 account settings: the rows themselves;
// - 3: the other devices' activity that watching time must leave alone;
// - 4: the sessions of a goal, extended or created for one segment;
// - 5: the smart timer check;
// - 6: the site's recognition answers;
// - 7: the replies to marking queued deletions deleted.
// Inside a body, a string "@seal:<text>" in a member the program decrypts stands for <text>
// encrypted for that row and member, "@other:<text>" for a text encrypted for another row or
// member: such a value must never come through. Whatever arrives, what the cycle keeps in
// sync.json still reads back as the same bookkeeping.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/field_encryption.h"
#include "fuzz/common/fuzz_input.h"
#include "fuzz/common/scripted_network.h"
#include "store/records.h"
#include "sync/activity_upload.h"
#include "sync/goals_rules.h"
#include "sync/recognition.h"
#include "sync/sessions.h"
#include "sync/smart_timer.h"
#include "util/text.h"

namespace {

using lumora::Json;

constexpr int64_t kNowMs = 1700000000000;
constexpr std::string_view kMisplaced = "\x7f misplaced";
const std::vector<uint8_t> kKey(32, 0x33);
const lumora::Account kAccount{
    "http://127.0.0.1:1", "anon", "user-1", "ann@example.com", "access", "refresh", kNowMs + 3600000,
    std::string(44, 'A')};

// The associated data under which the reader opens `member` of a row with `id`, or nothing for
// members it reads in clear.
std::optional<std::string> associatedData(int reader, const std::string& id, std::string_view member) {
  if (reader == 0 && member == "pattern") return lumora::ruleAssociatedData(id);
  if (reader == 1 && member == "name") return lumora::goalNameAssociatedData(id);
  if (reader == 1 && member == "description") return lumora::goalDescriptionAssociatedData(id);
  if (reader == 3 && (member == "app" || member == "site")) return lumora::activityAssociatedData(id, member);
  return std::nullopt;
}

void sealPlaceholders(int reader, Json& rows) {
  if (!rows.is_array()) return;
  for (Json& row : rows) {
    if (!row.is_object() || !row.contains("id") || !row["id"].is_string()) continue;
    const std::string id = row["id"].get<std::string>();
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (!it.value().is_string()) continue;
      const std::string text = it.value().get<std::string>();
      std::optional<std::string> ad = associatedData(reader, id, it.key());
      if (!ad) continue;
      if (text.starts_with("@seal:") && text.substr(6) != kMisplaced) {
        it.value() = lumora::encryptField(kKey, text.substr(6), *ad).value();
      } else if (text.starts_with("@other:")) {
        it.value() = lumora::encryptField(kKey, kMisplaced, *ad + "x").value();
      }
    }
  }
}

std::string sealedReplies(int reader, std::string_view input) {
  std::string script;
  bool first = true;
  for (std::string_view piece : lumora::fuzz::splitAtNul(input)) {
    if (!first) script += '\0';
    first = false;
    std::optional<Json> body = piece.size() > 4 ? lumora::parseJsonStrict(piece.substr(4)) : std::nullopt;
    if (!body) {
      script += piece;
      continue;
    }
    sealPlaceholders(reader, *body);
    script += std::string(piece.substr(0, 4)) + lumora::dumpCompact(*body);
  }
  return script;
}

void checkText(std::string_view text) {
  if (text == kMisplaced || !lumora::isValidUtf8(text)) std::abort();
}

void checkKept(const lumora::SyncState& sync) {
  std::optional<Json> again = lumora::parseJsonStrict(lumora::dumpCompact(lumora::syncStateToJson(sync)));
  if (!again || lumora::syncStateFromJson(*again) != sync) std::abort();
}

Json firstBody(const std::vector<lumora::Result<lumora::HttpResponse>>& replies) {
  const lumora::Result<lumora::HttpResponse>& reply = replies.front();
  if (!reply) return nullptr;
  return lumora::parseJsonStrict(reply->body).value_or(nullptr);
}

lumora::Segment watchingSegment() {
  lumora::Segment segment;
  segment.id = "1a2b3c4d-" + std::to_string(kNowMs - 600000);
  segment.app = "chrome";
  segment.site = "youtube.com";
  segment.page = "Lecture";
  segment.startMs = kNowMs - 600000;
  segment.endMs = kNowMs - 60000;
  return segment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int reader = data[0] % 8;
  const std::vector<lumora::Result<lumora::HttpResponse>> replies =
      lumora::fuzz::scriptReplies(sealedReplies(reader, lumora::fuzz::textOf(data + 1, size - 1)));
  const lumora::HttpTransport http = lumora::fuzz::network().transport();
  lumora::SyncContext context{kAccount, kKey, "1a2b3c4d", kNowMs, lumora::HttpRequest::Connection::kReuse,
                              http};

  switch (reader) {
    case 0:
      for (const lumora::Rule& rule : lumora::rulesFromRows(firstBody(replies), kKey)) {
        checkText(rule.pattern);
        if (lumora::ruleKindFromName(lumora::ruleKindName(rule.kind)) != rule.kind) std::abort();
      }
      break;
    case 1:
      for (const lumora::Goal& goal : lumora::goalsFromRows(firstBody(replies), kKey)) {
        checkText(goal.name);
        if (goal.description) checkText(*goal.description);
      }
      break;
    case 2: {
      lumora::AccountSettings settings = lumora::accountSettingsFromRows(firstBody(replies));
      (void)settings;
      break;
    }
    case 3: {
      std::vector<lumora::Interval> busy = lumora::busyElsewhere(context, {watchingSegment()});
      if (!std::ranges::is_sorted(busy, {}, &lumora::Interval::start)) std::abort();
      break;
    }
    case 4: {
      lumora::SyncState sync;
      sync.tail = lumora::TailState{"auto-1a2b3c4d-1699999000000", "goal-1", kNowMs - 700000};
      lumora::Segment segment = watchingSegment();
      segment.app = "code";
      segment.site.reset();
      (void)lumora::updateSessions(context, segment, "goal-1", {lumora::Goal{"goal-1", "Study", "#fff", {}}},
                                   {}, sync);
      checkKept(sync);
      break;
    }
    case 5: {
      lumora::Result<std::optional<lumora::RunningTimer>> timer = lumora::checkSmartTimer(http, kAccount);
      if (timer && *timer && !lumora::isValidUtf8((*timer)->goalId)) std::abort();
      break;
    }
    case 6: {
      lumora::SyncState sync;
      std::vector<lumora::RecognitionItem> items{{"page:Lecture", watchingSegment(), "goal-1"},
                                                 {"channel:Python", watchingSegment(), std::nullopt}};
      lumora::storeAnswers(firstBody(replies), items, sync.guesses, kNowMs);
      checkKept(sync);
      break;
    }
    default: {
      // A deletion leaves the queue (every copy of it) and "sent" only once the backend took it;
      // the queue stays in order, and a failure keeps the rest for the next cycle.
      lumora::SyncState sync;
      sync.deleted = {"d-1", "d-2", "d-1", "d-3"};
      sync.sent = {{"d-1", 1}, {"d-2", 2}, {"d-4", 4}};
      const bool done = lumora::sendDeletions(context, sync).has_value();
      if (done != sync.deleted.empty()) std::abort();
      const std::vector<std::string> left = sync.deleted;
      std::vector<std::string> expected = {"d-1", "d-2", "d-1", "d-3"};
      std::erase_if(expected,
                    [&](const std::string& id) { return std::ranges::find(left, id) == left.end(); });
      if (expected != left || !sync.sent.contains("d-4")) std::abort();
      for (const auto& [id, ms] : sync.sent) {
        if (id != "d-4" && std::ranges::find(left, id) == left.end()) std::abort();
      }
      checkKept(sync);
    }
  }
  return 0;
}
