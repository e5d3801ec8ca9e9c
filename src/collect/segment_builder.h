#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collect/sample.h"
#include "state/shared_state.h"
#include "store/records.h"

namespace lumora {

// Stretches shorter than this are never kept.
inline constexpr int64_t kMinSegmentMs = 30000;
// A sample at most this long after the segment's last moment may still continue it.
inline constexpr int64_t kContinuationMs = 30000;

// Turns a recorded sample (its `app` not empty) into the values of a segment and extends the
// segment in progress with them, or finishes it and opens a new one. Gives the finished segment
// when it is long enough to keep; the caller hands it to storeFinished.
[[nodiscard]] std::optional<Segment> recordSample(SharedState& shared, const Sample& sample)
    REQUIRES(shared.mutex);

// Stores a finished segment (when given) in its day file, after those that wait from failed
// writes. One that cannot be written stays in memory (`unsaved`) and is written again on the
// collector's next tick and whenever another write succeeds; the failure is shown meanwhile. The
// checkpoint of the segment goes once it is stored.
void storeFinished(SharedState& shared, std::optional<Segment> finished) REQUIRES(shared.mutex);

// Takes the segment in progress out of `current`. It ends at its last observed moment, or at
// `endMs` when given (never before its start); shorter than 30 s it is dropped and nothing is
// returned, its checkpoint is removed, and its deletion is queued when a sync cycle may have sent
// it while it was in progress.
[[nodiscard]] std::optional<Segment> finishCurrent(SharedState& shared,
                                                   std::optional<int64_t> endMs = std::nullopt)
    REQUIRES(shared.mutex);

// Naming rules. Each gives nothing when it finds no name.

// The site a browser title names after its last " - " ('Inbox - Gmail - Google Chrome' -> 'Gmail').
std::optional<std::string> siteFromTitle(std::string_view title);
// The page of a browser title, without the browser, a leading notification counter and the site.
std::optional<std::string> browserPage(std::string_view title);
// What a player's title or a file path names: without the player, the folders and the extension.
std::optional<std::string> mediaName(std::string_view text);
// The course a lesson file belongs to: its nearest folder that is not a numbered unit.
std::optional<std::string> courseName(std::string_view path);
// The project file an After Effects title names ('… - D:\Work\intro.aep *' -> 'D:\Work\intro.aep').
std::optional<std::string> projectPath(std::string_view title);

}  // namespace lumora
