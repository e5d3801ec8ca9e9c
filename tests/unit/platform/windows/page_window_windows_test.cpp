// The window's way to its web view: finding the installed runtime through a registry record laid
// out as Edge Update writes it (under a key of the tests' own), starting an environment of it,
// and what the window does when there is no runtime.

#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>

#include "platform/log.h"
#include "platform/windows/page_window.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"

namespace lumora::win32 {
namespace {

using lumora::testing::readFile;
using lumora::testing::TempDir;
using lumora::testing::writeFile;

constexpr wchar_t kTestRoot[] = L"Software\\Lumora tests\\EdgeUpdate";

// A registration under HKEY_CURRENT_USER\Software\Lumora tests, removed again with the fixture.
class RuntimeRecord {
 public:
  explicit RuntimeRecord(std::wstring name)
      : clients_(std::wstring(kTestRoot) + L"\\" + name + L"\\Clients"),
        state_(std::wstring(kTestRoot) + L"\\" + name + L"\\ClientState") {}

  void set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened,
                                nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
  }
  void setVersion(const std::wstring& version) { set(clients_, L"pv", version); }
  void setLocation(const std::filesystem::path& folder) { set(clients_, L"location", folder.wstring()); }
  void setVersionFolder(const std::filesystem::path& folder) { set(state_, L"EBWebView", folder.wstring()); }

  RuntimeRegistration registration(const std::filesystem::path& defaultFolder = {}) const {
    return {0, HKEY_CURRENT_USER, 0, clients_, state_, defaultFolder};
  }

 private:
  std::wstring clients_;
  std::wstring state_;
};

// Puts a client library into <folder>/<version>, as the runtime's installer lays it out.
std::filesystem::path installClientLibrary(const std::filesystem::path& folder, const std::wstring& version) {
  std::filesystem::path versionFolder = folder / version;
  std::filesystem::create_directories(versionFolder / L"EBWebView" / L"x64");
  writeFile(versionFolder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll", "not a library");
  return versionFolder;
}

class WebViewRuntimeTest : public ::testing::Test {
 protected:
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Lumora tests"); }
  TempDir dir_;
};

TEST_F(WebViewRuntimeTest, FindsTheRegisteredVersionFolderThatHoldsTheClientLibrary) {
  RuntimeRecord machine(L"machine");
  machine.setVersion(L"120.0.2210.91");
  machine.setLocation(dir_.path() / L"machine");
  std::filesystem::path machineFolder = installClientLibrary(dir_.path() / L"machine", L"120.0.2210.91");

  std::optional<WebViewRuntime> found = findWebViewRuntime({machine.registration()});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, L"120.0.2210.91");
  EXPECT_EQ(found->folder, machineFolder);
  EXPECT_EQ(found->clientLibrary, machineFolder / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll");

  // A per-user installation of a newer version wins; its folder is named by the installer's
  // record here, and only the folder of the registered version counts.
  RuntimeRecord user(L"user");
  user.setVersion(L"121.0.2277.83");
  installClientLibrary(dir_.path() / L"user", L"121.0.2277.83");
  user.setVersionFolder((dir_.path() / L"user" / L"121.0.2277.83").wstring() + L"\\");
  found = findWebViewRuntime({machine.registration(), user.registration()});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, L"121.0.2277.83");

  // Without any record of the folder, the default place of version folders is looked at.
  RuntimeRecord plain(L"plain");
  plain.setVersion(L"122.0.1.0");
  installClientLibrary(dir_.path() / L"default", L"122.0.1.0");
  found = findWebViewRuntime({plain.registration(dir_.path() / L"default")});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, L"122.0.1.0");
}

TEST_F(WebViewRuntimeTest, AVersionThatIsNotInstalledOrHasNoLibraryIsNoRuntime) {
  const std::pair<const wchar_t*, bool> versions[] = {
      {L"", false}, {L"0.0.0.0", false}, {L"118.0.2088.76", true}};
  for (const auto& [version, installed] : versions) EXPECT_EQ(isInstalledRuntimeVersion(version), installed);

  RuntimeRecord record(L"broken");
  EXPECT_FALSE(findWebViewRuntime({record.registration(dir_.path())}));  // no key at all
  record.setVersion(L"0.0.0.0");
  installClientLibrary(dir_.path(), L"0.0.0.0");
  EXPECT_FALSE(findWebViewRuntime({record.registration(dir_.path())}));
  record.setVersion(L"119.0.2151.58");
  EXPECT_FALSE(findWebViewRuntime({record.registration(dir_.path())}));  // its folder has no library
  // A folder left behind by another version does not stand in for the registered one.
  record.setVersionFolder(dir_.path() / L"0.0.0.0");
  EXPECT_FALSE(findWebViewRuntime({record.registration()}));
}

TEST(WebViewVersionTest, ComparesVersionsNumberByNumber) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool older;
  };
  const Case cases[] = {
      {L"9.0.0.0", L"10.0.0.0", true},
      {L"120.0.2210.91", L"120.0.2210.100", true},
      {L"120.0.2210.91", L"120.0.2210.91", false},
      {L"121.0.0.0", L"120.9.9.9", false},
      {L"120.0", L"120.0.0.1", true},
      {L"120.x", L"121", true},
      {L"", L"1.0", true},
      {L"abc", L"abd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOlderVersion(c.a, c.b), c.older) << c.a << " " << c.b;
}

TEST(WebViewOptionsTest, TheOptionsObjectAnswersTheRuntimesQuestions) {
  ComPtr<webview2::ICoreWebView2EnvironmentOptions> options =
      makeEnvironmentOptions(L"ru-RU", L"120.0.2210.91");
  ASSERT_TRUE(options);
  auto read = [&](HRESULT (STDMETHODCALLTYPE webview2::ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    LPWSTR value = nullptr;
    EXPECT_EQ((options.get()->*get)(&value), S_OK);
    std::wstring text = value ? value : L"<null>";
    ::CoTaskMemFree(value);
    return text;
  };
  EXPECT_EQ(read(&webview2::ICoreWebView2EnvironmentOptions::get_Language), L"ru-RU");
  EXPECT_EQ(read(&webview2::ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion),
            L"120.0.2210.91");
  EXPECT_EQ(read(&webview2::ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), L"");
  BOOL singleSignOn = TRUE;
  EXPECT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&singleSignOn), S_OK);
  EXPECT_FALSE(singleSignOn);

  // The runtime asks for later versions of the interface, which this object is not.
  ComPtr<IUnknown> same;
  EXPECT_EQ(options->QueryInterface(webview2::ICoreWebView2EnvironmentOptions::iid, same.receiveVoid()),
            S_OK);
  ComPtr<IUnknown> later;
  const IID options2 = {0xff85c98a, 0x1ba7, 0x4a6b, {0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2}};
  EXPECT_EQ(options->QueryInterface(options2, later.receiveVoid()), E_NOINTERFACE);
  EXPECT_FALSE(later);
}

TEST_F(WebViewRuntimeTest, AClientLibraryThatDoesNotLoadIsAnErrorAndNothingIsCalledBack) {
  std::filesystem::path folder = installClientLibrary(dir_.path(), L"120.0.2210.91");
  WebViewRuntime runtime{L"120.0.2210.91", folder, folder / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll"};
  bool calledBack = false;
  Result<void> started = createWebViewEnvironment(runtime, dir_.path() / L"WebView2", L"en-US", L"",
                                                  [&](auto) { calledBack = true; });
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("LoadLibraryExW"), std::string::npos) << started.error();
  EXPECT_FALSE(calledBack);
}

TEST_F(WebViewRuntimeTest, WithoutARuntimeTheUserIsToldOnceAndNoWindowIsLeft) {
  setLogPath(dir_.path() / L"lumora.log");
  std::vector<WindowTrouble> told;
  std::vector<std::string> opened;
  PageWindowServices services;
  services.findRuntime = [] { return std::optional<WebViewRuntime>{}; };
  services.openInBrowser = [&](std::string_view address) { opened.emplace_back(address); };
  services.explain = [&](WindowTrouble trouble, const PageWindowServices&) { told.push_back(trouble); };
  services.userDataFolder = dir_.path() / L"WebView2";
  EXPECT_FALSE(showPageWindow(services));
  EXPECT_NE(readFile(dir_.path() / L"lumora.log").find("window: no WebView2 runtime is installed"),
            std::string::npos);
  EXPECT_EQ(::FindWindowW(L"app.lumora.desktop.main", nullptr), nullptr);

  // A runtime whose library cannot start leaves no window behind either. Neither it nor a second
  // "Open Lumora" interrupts the user again, and nothing opens a browser unless the user asks.
  std::filesystem::path folder = installClientLibrary(dir_.path(), L"120.0.2210.91");
  services.findRuntime = [folder] {
    return std::optional<WebViewRuntime>(
        WebViewRuntime{L"120.0.2210.91", folder, folder / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll"});
  };
  EXPECT_FALSE(showPageWindow(services));
  setLogPath({});
  EXPECT_EQ(::FindWindowW(L"app.lumora.desktop.main", nullptr), nullptr);
  EXPECT_EQ(told, std::vector<WindowTrouble>{WindowTrouble::kNoRuntime});
  EXPECT_TRUE(opened.empty());
}

TEST_F(WebViewRuntimeTest, TheWebViewsProfileIsKeptInTheLocalDataAndTheRoamingOneGoes) {
  lumora::testing::ScopedEnv local("LOCALAPPDATA", dir_.path() / L"Local");
  lumora::testing::ScopedEnv roaming("APPDATA", dir_.path() / L"Roaming");
  PageWindowServices services = programPageWindowServices();
  EXPECT_EQ(services.userDataFolder, dir_.path() / L"Local" / L"app.lumora.desktop" / L"WebView2");

  // Where earlier versions kept it, in the roaming profile, it goes once a window opens (here one
  // whose runtime cannot start), and nothing else of the data directory goes with it.
  const std::filesystem::path former = dir_.path() / L"Roaming" / L"app.lumora.desktop" / L"WebView2";
  EXPECT_EQ(services.formerUserDataFolder, former);
  writeFile(former / L"Default" / L"Cache" / L"data_0", "cache");
  writeFile(dir_.path() / L"Roaming" / L"app.lumora.desktop" / L"settings.json", "{}");
  std::filesystem::path folder = installClientLibrary(dir_.path(), L"120.0.2210.91");
  services.findRuntime = [folder] {
    return std::optional<WebViewRuntime>(
        WebViewRuntime{L"120.0.2210.91", folder, folder / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll"});
  };
  services.explain = [](WindowTrouble, const PageWindowServices&) {};
  EXPECT_FALSE(showPageWindow(services));
  EXPECT_FALSE(std::filesystem::exists(former));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / L"Roaming" / L"app.lumora.desktop" / L"settings.json"));
}

TEST_F(WebViewRuntimeTest, TheChannelsAreSearchedFromTheMostStableUnlessTheUserAsksOtherwise) {
  // A newer browser of the Canary channel does not win over the runtime itself, unless the user's
  // release channel preference asks for the least stable first.
  RuntimeRecord stable(L"stable");
  stable.setVersion(L"120.0.2210.91");
  stable.setLocation(dir_.path() / L"stable");
  installClientLibrary(dir_.path() / L"stable", L"120.0.2210.91");
  RuntimeRecord canary(L"canary");
  canary.setVersion(L"123.0.2400.1");
  canary.setLocation(dir_.path() / L"canary");
  installClientLibrary(dir_.path() / L"canary", L"123.0.2400.1");
  RuntimeRegistration canaryRegistration = canary.registration();
  canaryRegistration.channel = 3;
  const std::vector<RuntimeRegistration> both = {stable.registration(), canaryRegistration};
  EXPECT_EQ(findWebViewRuntime(both)->version, L"120.0.2210.91");
  EXPECT_EQ(findWebViewRuntime(both, true)->version, L"123.0.2400.1");
  EXPECT_EQ(findWebViewRuntime({canaryRegistration})->version, L"123.0.2400.1");

  // A fixed-version folder names the runtime itself.
  EXPECT_FALSE(fixedVersionRuntime(dir_.path() / L"nothing"));
  std::optional<WebViewRuntime> fixed = fixedVersionRuntime(dir_.path() / L"stable" / L"120.0.2210.91");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->clientLibrary,
            dir_.path() / L"stable" / L"120.0.2210.91" / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

TEST_F(WebViewRuntimeTest, TheLoadersVariablesComeBeforeItsPoliciesAndRelativeFoldersAreTheProgramsOwn) {
  const std::wstring policies = L"Software\\Lumora tests\\WebView2 policies";
  RuntimeRecord writer(L"unused");
  writer.set(policies + L"\\UserDataFolder", L"Lumora.exe", L"profile");
  writer.set(policies + L"\\AdditionalBrowserArguments", L"*", L"--disable-gpu");
  writer.set(policies + L"\\AdditionalBrowserArguments", L"Other.exe", L"--other");
  writer.set(policies + L"\\ReleaseChannelPreference", L"Lumora.exe", L"1");
  const std::filesystem::path program = dir_.path() / L"program";

  WebViewChoices choices = webViewChoices(L"Lumora.exe", program, policies);
  EXPECT_EQ(choices.userDataFolder, program / L"profile");
  EXPECT_EQ(choices.additionalArguments, L"--disable-gpu");
  EXPECT_TRUE(choices.leastStableFirst);
  EXPECT_TRUE(choices.browserFolder.empty());

  const std::wstring fixed = (dir_.path() / L"fixed").wstring();
  ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fixed.c_str());
  ::SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--lang=ru");
  ::SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"0");
  choices = webViewChoices(L"Lumora.exe", program, policies);
  ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  ::SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  ::SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", nullptr);
  EXPECT_EQ(choices.browserFolder, std::filesystem::path(fixed));
  EXPECT_EQ(choices.additionalArguments, L"--lang=ru");
  EXPECT_FALSE(choices.leastStableFirst);
  EXPECT_EQ(choices.userDataFolder, program / L"profile");

  // The arguments reach the runtime through the options.
  ComPtr<webview2::ICoreWebView2EnvironmentOptions> options =
      makeEnvironmentOptions(L"en-US", L"120.0.2210.91", choices.additionalArguments);
  LPWSTR arguments = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&arguments), S_OK);
  EXPECT_STREQ(arguments, L"--lang=ru");
  ::CoTaskMemFree(arguments);
}

}  // namespace
}  // namespace lumora::win32
