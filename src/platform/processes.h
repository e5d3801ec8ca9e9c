#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// One running process as the process table lists it.
struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  std::string name;  // executable file name, as processImageName gives it
};

// The file name of the executable a process runs ("chromium", "vlc"), without its folder;
// nothing for pid 0 or when the process cannot be inspected.
std::optional<std::string> processImageName(uint32_t pid);

// A snapshot of the processes the user can see; empty when the table cannot be read.
std::vector<ProcessEntry> processTable();

}  // namespace lumora
