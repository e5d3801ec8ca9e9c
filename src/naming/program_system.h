#pragma once

#include <string_view>
#include <vector>

#include "platform/system.h"

namespace lumora {

// The tables of programs list every program under its Windows names and, beside them, the names
// of its Linux builds. Windows knows the first alone; Linux knows both, after the Windows ones,
// so the order in which those are tried stays as it is on Windows.
enum class ProgramSystem { kWindows, kLinux };

inline ProgramSystem programSystem() {
  return platformName() == "linux" ? ProgramSystem::kLinux : ProgramSystem::kWindows;
}

// Appends the rows' `column` to `names`, row by row.
template <typename Row>
void appendColumn(std::vector<std::string_view>& names, const std::vector<Row>& rows,
                  std::vector<std::string_view> Row::*column) {
  for (const Row& row : rows) names.insert(names.end(), (row.*column).begin(), (row.*column).end());
}

// The Windows column of every row, then, on Linux, the Linux column of every row.
template <typename Row>
std::vector<std::string_view> namesOnThisSystem(const std::vector<Row>& rows,
                                                std::vector<std::string_view> Row::*windowsColumn,
                                                std::vector<std::string_view> Row::*linuxColumn) {
  std::vector<std::string_view> names;
  appendColumn(names, rows, windowsColumn);
  if (programSystem() == ProgramSystem::kLinux) appendColumn(names, rows, linuxColumn);
  return names;
}

}  // namespace lumora
