// Browser state files that are links or special files, where the relay and the collector must
// neither block nor write through a link into a file of the user's. POSIX only: the named pipe,
// the device and the links are made the POSIX way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "browser/browser_state.h"
#include "browser/native_host.h"
#include "state_folder_test_fixture.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

using testing::frame;
using HostileStateLinks = testing::StateFolderTest;

TEST_F(HostileStateLinks, WhatIsNotARegularFileReadsAsNoState) {
  fs::create_directories(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a directory", [&] { fs::create_directory(file); }},
      {"a link to a directory", [&] { fs::create_directory_symlink(dir.path() / "folder", file); }},
      {"a dangling link", [&] { fs::create_symlink(dir.path() / "missing.json", file); }},
      // Opening either would block or never end.
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a named pipe", [&] { fs::create_symlink(dir.path() / "pipe", file); }},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(file);
    c.make();
    EXPECT_FALSE(readBrowserState(systemFiles(), file)) << c.what;
  }
}

TEST_F(HostileStateLinks, TheRelayReplacesLinksInsteadOfWritingThroughThem) {
  // The state file and the temporary sibling the relay writes first both point at a file of
  // the user's; neither write may reach it.
  fs::create_symlink(outside, file);
  fs::path temporary = file;
  temporary.replace_extension(".tmp");
  fs::path temporarySibling = file;
  temporarySibling += ".tmp";
  fs::create_symlink(outside, temporary);
  if (temporarySibling != temporary) fs::create_symlink(outside, temporarySibling);

  relay(frame(R"({"title":"News","site":"news.example","focused":true})"));

  EXPECT_EQ(readFile(outside), "the user's own file\n");
  EXPECT_FALSE(fs::is_symlink(file));
  std::optional<BrowserState> state = readBrowserState(systemFiles(), file);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->title, "News");
}

}  // namespace
}  // namespace lumora
