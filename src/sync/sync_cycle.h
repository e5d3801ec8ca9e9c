#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "state/account_record.h"
#include "store/records.h"
#include "sync/sync_context.h"
#include "util/result.h"

namespace lumora {

// What a successful sync cycle pulled from the account, for the sync worker to adopt.
struct CycleResult {
  std::vector<Rule> rules;
  std::vector<Goal> goals;
  // The account's settings, each absent when the account gave no usable value. The worker adopts
  // a day start hour only when it is 0, 4, 5 or 6.
  std::optional<uint32_t> dayStartHour;
  std::optional<bool> recognize;
};

// One sync cycle: pushes queued rule changes, pulls rules, goals and account settings, sends
// queued deletions, asks the site to recognise unattributed work (when recognition is on),
// uploads every segment with something new, and keeps the account's goal sessions covering the
// attributed time.
//
// `segments` are the segments of the recent days followed by the segment in progress. `sync` is
// the caller's copy of the bookkeeping and is changed in place as work succeeds, so progress made
// before a failure is kept when the caller merges it back. `recognizePrev` is the recognition
// setting used when the account gives none. The error text is that of the first request that
// failed, or "no key" when the account has no usable data key.
//
// Runs on the sync worker thread without the shared-state lock; it touches only its arguments.
// Every request goes through `http`, over connections kept open between requests.
Result<CycleResult> syncCycle(const HttpTransport& http, const Account& account, const std::string& deviceId,
                              const std::vector<Segment>& segments, SyncState& sync, int64_t nowMs,
                              bool recognizePrev);

// How a cycle's requests travel. The sync worker keeps its connections open between requests;
// measurements compare that with a new connection for every request.
struct CycleOptions {
  HttpRequest::Connection connection = HttpRequest::Connection::kReuse;
  HttpTransport transport;        // required
  Files* files = &systemFiles();  // what project files are read through for recognition
};

Result<CycleResult> syncCycleWith(const Account& account, const std::string& deviceId,
                                  const std::vector<Segment>& segments, SyncState& sync, int64_t nowMs,
                                  bool recognizePrev, const CycleOptions& options);

}  // namespace lumora
