// Lumora.exe itself, as a browser and the user start it: the relay reads binary frames from its
// standard input into the state file, and the application starts once per session. The program is
// the one named by LUMORA_PROGRAM (scripts/test-windows names the one it built).

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/windows/shell_runtime.h"
#include "platform/windows/win32.h"
#include "support/eventually.h"
#include "support/native_frame.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

// How long the program may take for a step, and how often the test looks.
constexpr std::chrono::seconds kWait{10};
constexpr std::chrono::milliseconds kStep{50};
using testing::eventually;
using testing::frame;
using testing::readFile;
using testing::TempDir;
namespace fs = std::filesystem;

std::optional<fs::path> program() {
  const char* path = std::getenv("LUMORA_PROGRAM");
  if (!path) return std::nullopt;
  return fs::path(win32::wideFromUtf8(path));
}

// A started program with its standard input on a pipe; killed if it is still running at the end.
class Started {
 public:
  Started(const fs::path& exe, const std::wstring& arguments, const fs::path& appData)
      : appData_("APPDATA", appData) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return;
    input_.reset(write);
    win32::UniqueHandle childInput(read);
    ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &info)) {
      process_.reset(info.hProcess);
      ::CloseHandle(info.hThread);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 1);
      ::WaitForSingleObject(process_.get(), 10000);
    }
  }

  bool running() const { return process_.valid(); }
  bool write(std::string_view bytes) {
    DWORD written = 0;
    return ::WriteFile(input_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }
  void closeInput() { input_.reset(); }
  bool stillRunning() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  // The exit code, or nothing when the program has not ended within ten seconds.
  std::optional<DWORD> wait() {
    if (::WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  // The child's environment is this one's, with APPDATA pointing at the test's folder until the
  // program has ended.
  testing::ScopedEnv appData_;
  win32::UniqueHandle process_;
  win32::UniqueHandle input_;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program()) GTEST_SKIP() << "LUMORA_PROGRAM names no program";
  }
  TempDir dir_;
  fs::path data_ = dir_.path() / "app.lumora.desktop";
};

TEST_F(Program, TheRelayReadsBinaryFramesIntoTheStateFile) {
  Started relay(*program(), L"chrome-extension://pfkdmajgeolcbnhiapkemgdjlcfbhoan/", dir_.path());
  ASSERT_TRUE(relay.running());
  // The length of a frame of 26 bytes starts with the byte that ends a file in text mode.
  const std::string first = R"({"focused":true,"x":"abc"})";
  ASSERT_EQ(first.size(), 26u);
  ASSERT_TRUE(relay.write(frame(first)));
  ASSERT_TRUE(relay.write(frame(R"({"title":"News","site":"news.example","channel":null,"focused":true})")));
  relay.closeInput();
  EXPECT_EQ(relay.wait(), 0u);
  const std::string state = readFile(data_ / "browser" / "browser.json");
  EXPECT_NE(state.find(R"("focused":true,"site":"news.example","title":"News","channel":null})"),
            std::string::npos)
      << state;
}

TEST_F(Program, TheApplicationStartsOncePerSession) {
  Started first(*program(), L"--hidden", dir_.path());
  ASSERT_TRUE(first.running());
  ASSERT_TRUE(
      eventually([&] { return readFile(data_ / "lumora.log").find("collector: ready") != std::string::npos; },
                 kWait, kStep))
      << readFile(data_ / "lumora.log");
  const std::string log = readFile(data_ / "lumora.log");
  EXPECT_NE(log.find(" start: version=0.1.0 exe="), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(data_ / "settings.json"));
  EXPECT_TRUE(fs::is_directory(data_ / "days"));

  // A second start leaves the running one alone and ends at once.
  Started second(*program(), L"--hidden", dir_.path());
  ASSERT_TRUE(second.running());
  EXPECT_EQ(second.wait(), 0u);
  EXPECT_EQ(readFile(data_ / "lumora.log"), log);
}

// The icon holds an image for every size Windows draws it at, and the tray takes the one of the
// system's small icons rather than a larger one shrunk.
TEST_F(Program, TheIconHoldsEverySizeAndTheTrayTakesTheSmallOne) {
  HMODULE module = ::LoadLibraryExW(program()->c_str(), nullptr,
                                    LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  HRSRC group = ::FindResourceW(module, L"LUMORA", RT_GROUP_ICON);
  ASSERT_TRUE(group);
  const auto* directory = static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
  ASSERT_TRUE(directory);
  // The group's directory: reserved, type, count (16 bits each), then 14 bytes per image, whose
  // first byte is its width (0 for 256).
  const int count = directory[4] | directory[5] << 8;
  std::vector<int> widths;
  for (int i = 0; i < count; ++i) widths.push_back(directory[6 + 14 * i] == 0 ? 256 : directory[6 + 14 * i]);
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256}));

  EXPECT_EQ(win32::smallIconSide(), ::GetSystemMetrics(SM_CXSMICON));
  for (int side : {win32::smallIconSide(), 20, 256}) {
    std::optional<RgbaImage> image = win32::iconImage(module, L"LUMORA", side);
    ASSERT_TRUE(image) << side;
    EXPECT_EQ(image->width, side);
    EXPECT_EQ(image->height, side);
    // A rounded square: its corner is clear and its middle opaque.
    EXPECT_EQ(image->pixels[3], 0) << side;
    const std::size_t middle = (static_cast<std::size_t>(side / 2) * side + side / 2) * 4;
    EXPECT_EQ(image->pixels[middle + 3], 255) << side;
  }
  EXPECT_FALSE(win32::iconImage(module, L"NO_SUCH_ICON", 16));
  ::FreeLibrary(module);
}

// Wine has no WebView2 runtime: the window cannot open, the program says so in its log and in a
// message box of the system, which waits for the user while the program records from the tray.
TEST_F(Program, WithoutAWebViewRuntimeTheUserIsToldAndTheProgramRuns) {
  if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
    GTEST_SKIP() << "a runtime may be installed here";
  }
  Started app(*program(), L"", dir_.path());
  ASSERT_TRUE(app.running());
  const fs::path log = data_ / "lumora.log";
  ASSERT_TRUE(
      eventually([&] { return readFile(log).find("collector: ready") != std::string::npos; }, kWait, kStep))
      << readFile(log);
  EXPECT_NE(readFile(log).find(" window: no WebView2 runtime is installed\n"), std::string::npos);
  // The system's dialog class, with the product's name as its title.
  EXPECT_TRUE(eventually([] { return ::FindWindowW(L"#32770", L"Lumora") != nullptr; }, kWait, kStep));
  EXPECT_TRUE(app.stillRunning());
}

}  // namespace
}  // namespace lumora
