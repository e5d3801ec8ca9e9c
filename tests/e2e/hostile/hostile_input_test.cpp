// The real program fed what a hostile or broken desktop gives it: window titles of markup, script,
// direction marks, a megabyte of text and bytes that are not UTF-8; executable names with spaces
// and dots; browser state files that are a named pipe or a directory; a day file that became a
// directory; and a disk that is full. It keeps running, keeps what it had stored, and records on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/data_files.h"
#include "store/day_files.h"
#include "support/eventually.h"
#include "support/program_rig.h"
#include "util/json.h"
#include "util/local_time.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kDeviceId[] = "bad0c0de";

Segment storedSegment(int64_t startMs) {
  Segment segment;
  segment.id = std::string(kDeviceId) + "-" + std::to_string(startMs);
  segment.startMs = startMs;
  segment.endMs = startMs + 40000;
  segment.app = "earlier";
  segment.title = "stored before";
  return segment;
}

void seed(const fs::path& dataDir, int64_t now) {
  Settings settings;
  settings.deviceId = kDeviceId;
  settings.recording = true;
  ASSERT_TRUE(saveSettings(systemFiles(), dataDir, settings));
  fs::create_directories(dataDir / "days");
  const int64_t midnight = now - now % 86400000;
  ASSERT_TRUE(appendSegment(systemFiles(), dataDir, storedSegment(midnight + 1000)));
  ASSERT_TRUE(appendSegment(systemFiles(), dataDir, storedSegment(midnight + 60000)));
}

TEST(HostileInput, HostileTitlesNamesAndFilesAreRecordedAsTextAndNothingStoredIsLost) {
  ScopedTimeZone zone("UTC");
  std::string error;
  std::unique_ptr<ProgramRig> rig = ProgramRig::start(&error);
  ASSERT_TRUE(rig) << error;
  const fs::path dataDir = rig->dataDir();
  const int64_t now = systemNowMs();
  seed(dataDir, now);
  const std::string todayName = dayFileName(now);
  // Yesterday's day file is a directory with someone's file in it.
  const fs::path yesterday = dataDir / "days" / (dayFileName(now - 86400000) + ".json");
  fs::create_directories(yesterday);
  writeFile(yesterday / "note.txt", "not a day file");
  // The browser's state file is a named pipe: opening it would stop the collector for good.
  fs::create_directories(dataDir / "browser");
  ASSERT_EQ(::mkfifo((dataDir / "browser" / "chromium.json").c_str(), 0600), 0);
  fs::create_directories(dataDir / "browser" / "firefox.json");

  const std::string oddExe = "my app.v2 (beta).bin";
  uint32_t oddPid = 0, browserPid = 0;
  ASSERT_TRUE(rig->showApp(oddExe, "placeholder", &oddPid));
  ASSERT_TRUE(rig->showApp("chromium", "placeholder - Chromium", &browserPid));
  const std::string markup =
      "<img src=x onerror=alert(1)><script>alert(document.cookie)</script>&lt;b&gt; \u202Eexe.txt\u200F "
      "\u05e9\u05dc\u05d5\u05dd \u2067x\u2069 bad:\xff\xfe\xc3";
  const std::string markupStored =
      "<img src=x onerror=alert(1)><script>alert(document.cookie)</script>&lt;b&gt; \u202Eexe.txt\u200F "
      "\u05e9\u05dc\u05d5\u05dd \u2067x\u2069 bad:\uFFFD\uFFFD\uFFFD";
  const std::string huge = std::string(1 << 20, 'h');
  uint64_t first = rig->windows().createWindow(markup + huge, oddPid);
  uint64_t second = rig->windows().createWindow("Secret page - Chromium", browserPid);
  ASSERT_TRUE(first && second);

  rig->windows().setActiveWindow(first);
  std::optional<Process> program = rig->launch();
  ASSERT_TRUE(program);
  testing::keepUserBusy(rig->windows(), 36s);
  rig->windows().setActiveWindow(second);
  testing::keepUserBusy(rig->windows(), 36s);
  ASSERT_TRUE(program->running()) << readFile(rig->outputPath());
  std::optional<int> status = program->stop(SIGTERM, 30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(exitCodeOf(*status), 0) << readFile(rig->outputPath());

  std::optional<Json> day = parseJsonStrict(readFile(dataDir / "days" / (todayName + ".json")));
  ASSERT_TRUE(day);
  std::optional<std::vector<Segment>> segments = segmentsFromJson(*day);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 4u) << readFile(rig->outputPath());
  EXPECT_EQ((*segments)[0], storedSegment(now - now % 86400000 + 1000));
  EXPECT_EQ((*segments)[1], storedSegment(now - now % 86400000 + 60000));
  EXPECT_EQ((*segments)[2].app, oddExe);
  // A title that long is cut, on a character boundary, rather than stored whole.
  const std::string& cut = (*segments)[2].title;
  ASSERT_TRUE(cut.starts_with(markupStored));
  EXPECT_LE(cut.size(), 65536u);
  EXPECT_TRUE(huge.starts_with(cut.substr(markupStored.size())));
  // The browser shows no accessibility tree here, so nothing tells whether its window is a
  // private one: it is kept under its name alone.
  EXPECT_EQ((*segments)[3].app, "chromium");
  EXPECT_EQ((*segments)[3].title, "");
  EXPECT_EQ((*segments)[3].page, std::nullopt);

  EXPECT_TRUE(fs::is_directory(yesterday));
  EXPECT_EQ(readFile(yesterday / "note.txt"), "not a day file");
  struct stat pipe {};
  ASSERT_EQ(::lstat((dataDir / "browser" / "chromium.json").c_str(), &pipe), 0);
  EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
  // The log names the odd executable as it is and stays one line per event.
  std::string log = readFile(dataDir / "lumora.log");
  EXPECT_NE(log.find("sample: app=" + oddExe + " pid="), std::string::npos) << log;
  EXPECT_LT(log.size(), 262144u + 4096u);
}

// A tmpfs of 512 KiB holds the data directory; the test fills it while the program runs.
TEST(HostileInput, OnAFullDiskTheProgramRunsOnKeepsWhatItHadAndRecordsAgainOnceThereIsRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ScopedTimeZone zone("UTC");
  std::string error;
  std::unique_ptr<ProgramRig> rig = ProgramRig::start(&error);
  ASSERT_TRUE(rig) << error;
  const fs::path disk = rig->home() / "data";
  if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path dataDir = rig->dataDir();
  fs::create_directories(dataDir);
  const int64_t now = systemNowMs();
  seed(dataDir, now);
  const std::string dayPath = (dataDir / "days" / (dayFileName(now) + ".json")).string();
  const std::string dayBefore = readFile(dayPath);
  const std::string settingsBefore = readFile(dataDir / "settings.json");

  uint32_t pid = 0;
  uint64_t window = rig->showApp("writer", "Draft", &pid);
  ASSERT_TRUE(window);
  rig->windows().setActiveWindow(window);
  std::optional<Process> program = rig->launch();
  ASSERT_TRUE(program);
  // Start-up has written what it writes once the collector, started last, is ready.
  ASSERT_TRUE(eventually(
      [&] { return readFile(dataDir / "lumora.log").find("collector: ready") != std::string::npos; }, 30s))
      << readFile(rig->outputPath());

  // Fill the disk to the last byte.
  const fs::path filler = disk / "filler";
  {
    FILE* file = std::fopen(filler.c_str(), "wb");
    ASSERT_TRUE(file);
    std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
    }
    while (std::fwrite("f", 1, 1, file) == 1 && std::fflush(file) == 0) {
    }
    std::fclose(file);
  }
  // A finished segment cannot be stored now; the program must neither stop nor damage its files.
  testing::keepUserBusy(rig->windows(), 34s);
  uint64_t other = rig->showApp("sketcher", "Sketch");
  rig->windows().setActiveWindow(other);
  testing::keepUserBusy(rig->windows(), 4s);
  ASSERT_TRUE(program->running()) << readFile(rig->outputPath());
  EXPECT_EQ(readFile(dayPath), dayBefore);
  EXPECT_EQ(readFile(dataDir / "settings.json"), settingsBefore);

  // With room again the next finished segment is stored.
  fs::remove(filler);
  rig->windows().setActiveWindow(window);
  testing::keepUserBusy(rig->windows(), 34s);
  std::optional<int> status = program->stop(SIGTERM, 30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(exitCodeOf(*status), 0) << readFile(rig->outputPath());
  std::vector<Segment> segments = readDayFile(systemFiles(), dataDir, dayFileName(now));
  ASSERT_GE(segments.size(), 3u);
  EXPECT_EQ(segments[0], storedSegment(now - now % 86400000 + 1000));
  EXPECT_EQ(segments[1], storedSegment(now - now % 86400000 + 60000));
  EXPECT_EQ(segments.back().app, "writer");
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dataDir)) {
    if (entry.path().extension() == ".json" && entry.is_regular_file()) {
      EXPECT_TRUE(parseJsonStrict(readFile(entry.path()))) << entry.path();
    }
  }
}

}  // namespace
}  // namespace lumora::testing
