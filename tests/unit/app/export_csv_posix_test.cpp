// An export as a spreadsheet reads it: Python's csv module (the reader LibreOffice's CSV import
// agrees with on RFC 4180) must give back every name exactly, whatever it holds.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/commands.h"
#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::localMs;
using testing::ScopedTimeZone;
using testing::TempDir;

std::string runPython(const std::string& script, const std::filesystem::path& file) {
  const std::string command = "python3 -c '" + script + "' '" + file.string() + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  pclose(pipe);
  return out;
}

TEST(ExportCsvTest, HostileNamesComeBackExactlyThroughPythonsCsvReader) {
  ScopedTimeZone zone("Europe/Berlin");
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "days");
  const std::vector<Segment> segments = {
      {"d-1", localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 9, 30), "firefox", "a,b.example",
       "He said \"no\", twice", "Канал, «кавычки»", "t"},
      {"d-2", localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 10, 1), "soffice.bin", std::nullopt,
       "Line one\nline two\r\nline three", std::nullopt, "t"},
      {"d-3", localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 2), "Блокнот", std::nullopt, "=1+2",
       std::nullopt, "t"},
  };
  for (const Segment& segment : segments) ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), segment));
  SharedState shared;
  shared.dataDir = dir.path();
  shared.syncPath = dir.path() / "sync.json";
  AppHooks hooks;
  hooks.now = [] { return localMs(2025, 3, 1, 12); };
  const std::filesystem::path out = dir.path() / "export.csv";
  hooks.chooseSavePath = [&](const SaveDialogRequest&) { return out.string(); };
  Result<Json> reply = dispatchCommand(shared, hooks, "export_segments",
                                       {{"from", "2025-03-01"}, {"to", "2025-03-01"}, {"format", "csv"}});
  ASSERT_TRUE(reply && (*reply)["saved"] == true);

  const std::string read = runPython(
      "import csv, json, sys\n"
      "with open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\") as f:\n"
      "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
      out);
  std::optional<Json> rows = parseJsonStrict(read);
  ASSERT_TRUE(rows) << read;
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0],
            Json::parse(R"(["date","start","end","seconds","app","site","page","channel","goal"])"));
  EXPECT_EQ((*rows)[1], (Json{"2025-03-01", "2025-03-01T09:00:00+01:00", "2025-03-01T09:30:00+01:00", "1800",
                              "firefox", "a,b.example", "He said \"no\", twice", "Канал, «кавычки»", ""}));
  EXPECT_EQ((*rows)[2][6], "Line one\nline two\r\nline three");
  EXPECT_EQ((*rows)[3][4], "Блокнот");
  EXPECT_EQ((*rows)[3][6], "'=1+2");  // kept as text, not a formula
}

}  // namespace
}  // namespace lumora
