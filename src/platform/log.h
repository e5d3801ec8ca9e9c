#pragma once

#include <filesystem>
#include <string_view>

namespace lumora {

// Sets the process-wide log file; until it is set, writeLog does nothing.
void setLogPath(const std::filesystem::path& path);

// Appends "<local %Y-%m-%d %H:%M:%S> <message>\n" to the log. A log grown past 262144 bytes is
// first cut to what follows the first line feed past its middle. Safe from any thread: lines
// never interleave. Never fails towards the caller.
void writeLog(std::string_view message);

}  // namespace lumora
