#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/local_time.h"

namespace lumora {

// What the computer's time zone says of one instant: the local calendar fields and the zone's
// offset from UTC in force then.
struct ZoneReading {
  LocalDateTime local;
  int64_t offsetSeconds = 0;
};

// The platform's reading of the local zone at a UTC instant in whole seconds, with the zone's
// daylight-saving rules, for instants before 1970 too; nothing when the system cannot represent
// the instant. Any thread may call.
std::optional<ZoneReading> readLocalZone(int64_t unixSeconds);

// Takes in a change of the computer's time zone made since the zone was last read. On Linux the C
// library reads the zone once and keeps it, so this reads it again (a look at the zone file,
// which is read anew only when it changed); Windows reads the zone's name at every conversion, so
// there it does nothing. Any thread may call.
void rereadLocalZone();

// The local date and time of an instant; nothing when the zone cannot be read for it.
std::optional<LocalDateTime> localDateTime(int64_t ms);
// Resolves date + hour:minute:second in the local zone by probing the zone's offsets around it,
// never by guessing for a time that does not exist.
LocalResolution resolveLocal(const CivilDate& date, int hour, int minute = 0, int second = 0);
// "%Y-%m-%d %H:%M:%S" for an instant in local time; empty when unrepresentable.
std::string formatLocalTimestamp(int64_t ms);

}  // namespace lumora
