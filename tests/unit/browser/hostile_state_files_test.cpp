// Browser state files that are not what the relay wrote: directories, and tab reports holding
// hostile text. Links and special files, which need POSIX to be made, are in
// hostile_state_links_posix_test.cpp.

#include <gtest/gtest.h>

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
using HostileStateFiles = testing::StateFolderTest;

TEST_F(HostileStateFiles, AStateFileThatIsADirectoryStaysAsItIsAndTheRelayRunsOn) {
  fs::create_directory(file);
  writeFile(file / "inside.txt", "kept");
  relay(frame(R"({"title":"One","focused":true})") + frame(R"({"title":"Two","focused":true})"));
  EXPECT_EQ(readFile(file / "inside.txt"), "kept");
  EXPECT_FALSE(readBrowserState(systemFiles(), file));
}

TEST_F(HostileStateFiles, HostileTitlesPassThroughAsTextAndBadTextIsDropped) {
  const std::string markup = "<img src=x onerror=alert(1)><script>document.cookie</script>&amp;";
  const std::string rightToLeft = "\u202Egpj.exe\u200F שלום \u2066x\u2069";
  const std::string huge(1048576 - 64, 'a');  // a frame just under the relay's limit
  for (const std::string& title : {markup, rightToLeft, huge}) {
    relay(frame(Json{{"title", title}, {"focused", true}}.dump()));
    std::optional<BrowserState> state = readBrowserState(systemFiles(), file);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, title) << title.substr(0, 40);
  }
  // Text that is not UTF-8 is no message of the extension's: the last good state stays.
  relay(frame(std::string(R"({"title":"bad )") + "\xff\xfe\xc3" + R"(","focused":true})"));
  std::optional<BrowserState> state = readBrowserState(systemFiles(), file);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->title, huge);
}

}  // namespace
}  // namespace lumora
