#include "sync/project_files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::TempDir;
using testing::writeFile;

std::string fullpath(std::string_view path) { return "\"fullpath\":\"" + std::string(path) + "\""; }

TEST(ProjectFileNames, NamesEachFootageOnceAndNeverAProject) {
  const std::string bytes = std::string("RIFX\x00\x01garbage", 13) + fullpath(R"(D:\\Footage\\clip.mp4)") +
                            "\xff\xfe" + fullpath(R"(D:\\Footage\\clip.mp4)") +
                            fullpath("/mnt/footage/clip.mp4") + fullpath(R"(D:\\Other\\main.AEP)") +
                            fullpath(R"(C:\\Audio\\voice over.wav)") + "tail";
  EXPECT_EQ(scanProjectFileNames(bytes), (std::vector<std::string>{"clip.mp4", "voice over.wav"}));
}

TEST(ProjectFileNames, WhichNamesCount) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no extension", fullpath(R"(D:\\a\\README)"), {}},
      {"dot first", fullpath(R"(D:\\a\\.hidden)"), {}},
      {"dot last only", fullpath(R"(D:\\a\\name.)"), {}},
      {"extension of five bytes", fullpath(R"(D:\\a\\b.tiff5)"), {"b.tiff5"}},
      {"extension of six bytes", fullpath(R"(D:\\a\\b.tiff56)"), {}},
      {"escaped quote inside the value", fullpath(R"(D:\\say \"hi\"\\clip.mov)"), {"clip.mov"}},
      {"value running to the end of the file", "\"fullpath\":\"D:\\\\x\\\\last.mov", {"last.mov"}},
      {"invalid UTF-8 is replaced", fullpath("D:\\\\a\\\\caf\xe9.jpg"), {"caf\xef\xbf\xbd.jpg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(scanProjectFileNames(c.bytes), c.expected) << c.name;
}

TEST(ProjectFileNames, StopsAtTwentyAndCutsLongNames) {
  std::string bytes;
  for (int i = 0; i < 25; ++i) bytes += fullpath("D:\\\\f\\\\" + std::to_string(i) + ".png");
  const std::vector<std::string> names = scanProjectFileNames(bytes);
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names.back(), "19.png");

  const std::string longName = std::string(150, 'x') + ".png";
  EXPECT_EQ(scanProjectFileNames(fullpath("D:\\\\" + longName)),
            std::vector<std::string>{std::string(100, 'x')});
}

TEST(ProjectFileNames, ReadsTheProjectFile) {
  TempDir dir;
  writeFile(dir.path() / "intro.aep",
            "RIFX" + fullpath(R"(D:\\Footage\\logo.png)") + fullpath(R"(D:\\Footage\\logo.png)"));
  writeFile(dir.path() / "tiny.aep", "RIFX");
  EXPECT_EQ(projectFileNames(systemFiles(), dir.path() / "intro.aep"), std::vector<std::string>{"logo.png"});
  EXPECT_TRUE(projectFileNames(systemFiles(), dir.path() / "tiny.aep").empty());
  EXPECT_TRUE(projectFileNames(systemFiles(), dir.path() / "missing.aep").empty());
  EXPECT_TRUE(projectFileNames(systemFiles(), dir.path()).empty());
}

}  // namespace
}  // namespace lumora
