#include "platform/local_time.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace lumora {

std::optional<LocalDateTime> localDateTime(int64_t ms) {
  std::optional<ZoneReading> reading = readLocalZone(floorDiv(ms, 1000));
  if (!reading) return std::nullopt;
  return reading->local;
}

LocalResolution resolveLocal(const CivilDate& date, int hour, int minute, int second) {
  // The wall-clock time read as if it were UTC; the true instant is that minus the zone's
  // offset in force at the instant. Collect every offset the zone uses within two days and keep
  // the candidates that read back as the same wall-clock time.
  int64_t naive = daysFromCivil(date) * 86400 + hour * 3600 + minute * 60 + second;
  std::vector<int64_t> offsets;
  for (int64_t probe : {-172800, -86400, -3600, 0, 3600, 86400, 172800}) {
    std::optional<ZoneReading> reading = readLocalZone(naive + probe);
    if (!reading) continue;
    if (std::find(offsets.begin(), offsets.end(), reading->offsetSeconds) == offsets.end()) {
      offsets.push_back(reading->offsetSeconds);
    }
  }
  std::vector<int64_t> instants;
  for (int64_t offset : offsets) {
    int64_t candidate = naive - offset;
    std::optional<ZoneReading> reading = readLocalZone(candidate);
    if (!reading) continue;
    const LocalDateTime& local = reading->local;
    if (local.date == date && local.hour == hour && local.minute == minute && local.second == second &&
        std::find(instants.begin(), instants.end(), candidate) == instants.end()) {
      instants.push_back(candidate);
    }
  }
  LocalResolution out;
  if (instants.empty()) return out;
  std::sort(instants.begin(), instants.end());
  out.kind = instants.size() == 1 ? LocalResolution::Kind::kSingle : LocalResolution::Kind::kAmbiguous;
  out.earliestMs = instants.front() * 1000;
  return out;
}

std::string formatLocalTimestamp(int64_t ms) {
  std::optional<LocalDateTime> local = localDateTime(ms);
  if (!local) return "";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %02d:%02d:%02d", formatDate(local->date).c_str(), local->hour,
                local->minute, local->second);
  return buffer;
}

}  // namespace lumora
