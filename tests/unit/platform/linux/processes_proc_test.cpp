#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/linux/command_line_name.h"
#include "platform/processes.h"

namespace lumora {
namespace {

using namespace std::string_view_literals;

TEST(ProcessImageName, TheCommandLineNamesTheProgramInItsFirstWord) {
  struct Case {
    std::string_view commandLine;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/usr/lib/firefox-esr/firefox-esr\0-new-window\0"sv, "firefox-esr"},
      // Longer than the kernel's 15-byte command name, which would give "soffice.bin-lon".
      {"/opt/office/program/soffice.bin-longname\0"sv, "soffice.bin-longname"},
      {"/usr/lib/chromium/chromium --type=renderer --lang=en\0\0\0"sv, "chromium"},
      {"vlc\0--started-from-file\0"sv, "vlc"},
      {""sv, std::nullopt},
      {"\0\0"sv, std::nullopt},
      {"/usr/bin/\0"sv, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(imageNameFromCommandLine(c.commandLine), c.name) << c.commandLine;
}

TEST(ProcessImageName, NamesItsOwnProcessAndNothingForAKernelThread) {
  EXPECT_EQ(processImageName(static_cast<uint32_t>(::getpid())), "unit_platform");
  EXPECT_EQ(processImageName(0), std::nullopt);
  // A kernel thread runs no executable and has an empty command line; its short kernel name
  // ("kthreadd") is no executable's name.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    (void)std::filesystem::read_symlink(entry.path() / "exe", error);
    std::ifstream file(entry.path() / "cmdline");
    if (!error || !file) continue;
    std::string commandLine{std::istreambuf_iterator<char>(file), {}};
    if (!commandLine.empty()) continue;
    EXPECT_EQ(processImageName(static_cast<uint32_t>(std::stoul(pid))), std::nullopt) << pid;
    return;
  }
  GTEST_SKIP() << "no kernel thread in sight";
}

}  // namespace
}  // namespace lumora
