#include <gtest/gtest.h>

#include <filesystem>

#include "platform/app_names.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// The desktop reads its folders of entries once per process, so every case runs against the
// one set of entries written here before the first lookup.
TEST(ApplicationDisplayName, FindsTheEntryByItsProgramWindowClassOrIdIgnoringCase) {
  TempDir dir;
  const std::filesystem::path bin = dir.path() / "opt" / "Example Writer" / "bin";
  const std::filesystem::path applications = dir.path() / "share" / "applications";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(dir.path() / "home");
  // An entry is only listed when the program it starts exists.
  writeFile(bin / "example-writer", "#!/bin/sh\n");
  std::filesystem::permissions(bin / "example-writer", std::filesystem::perms::owner_all);
  const std::string writer = "\"" + (bin / "example-writer").string() + "\"";

  // Named by the program that Exec starts, which has a folder with a space and arguments.
  writeFile(applications / "org.example.Writer.desktop",
            "[Desktop Entry]\nType=Application\nName=Example Writer\nExec=" + writer + " --new-window %U\n");
  // A helper entry of the same program, kept out of menus, loses to the entry that is shown.
  writeFile(applications / "a-writer-url-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=Example Writer - URL Handler\nNoDisplay=true\nExec=" +
                writer + " --open-url %U\n");
  // Started through a launcher: the window class and the entry's id name it, the launcher does not.
  writeFile(applications / "photo-viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Photo Viewer\nExec=env GDK_BACKEND=x11 " + writer +
                " --viewer %f\nStartupWMClass=viewer.bin\n");

  ScopedEnv dataDirs("XDG_DATA_DIRS", (dir.path() / "share").c_str());
  ScopedEnv dataHome("XDG_DATA_HOME", (dir.path() / "home").c_str());

  struct Case {
    const char* executable;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"example-writer", "Example Writer"},
      {"Example-Writer", "Example Writer"},
      {"viewer.bin", "Photo Viewer"},
      {"VIEWER.BIN", "Photo Viewer"},
      {"photo-viewer", "Photo Viewer"},
      {"env", std::nullopt},
      {"org.example.writer", "Example Writer"},
      {"unknown-tool", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(applicationDisplayName(c.executable), c.name) << c.executable;
}

}  // namespace
}  // namespace lumora
