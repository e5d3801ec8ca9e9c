// What the program keeps in the current user's registry: the Run value of autostart, the native
// messaging host keys of the five browsers, and the player history it reads. Every value a test
// changes is put back afterwards.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "browser/host_registration.h"
#include "platform/autostart.h"
#include "platform/media.h"
#include "platform/native_host_registration.h"
#include "platform/system.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"
#include "unit/platform/windows/registry_values.h"

namespace lumora {
namespace {

using testing::readRegistryValue;
using testing::RegistryValue;
using testing::SavedRegistryValue;
using testing::stringValue;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class RunValue : public ::testing::Test {
 protected:
  SavedRegistryValue saved_{kRunKey, L"Lumora"};
  SavedRegistryValue approved_{kApprovedKey, L"Lumora"};
};

TEST_F(RunValue, HoldsTheQuotedProgramPathAndHiddenAsAStringWithItsTerminator) {
  std::optional<std::filesystem::path> exe = executablePath();
  ASSERT_TRUE(exe);
  const std::wstring expected = L"\"" + exe->wstring() + L"\" --hidden";
  setAutostart(true);
  setAutostart(true);
  EXPECT_EQ(readRegistryValue(kRunKey, L"Lumora"), stringValue(expected));
  EXPECT_TRUE(isAutostart());
  EXPECT_EQ(autostartEntryText(*exe), win32::utf8FromWide(expected));
  // The form of the data, on the example of a program at C:\Apps\Lumora.exe.
  EXPECT_EQ(autostartEntryText("C:\\Apps\\Lumora.exe"), "\"C:\\Apps\\Lumora.exe\" --hidden");
  EXPECT_EQ(autostartEntryText("C:\\Apps\\Lumora.exe")->size(), 29u);
}

TEST_F(RunValue, OffRemovesTheValueAndOnlyAStringCountsAsOn) {
  setAutostart(true);
  setAutostart(false);
  EXPECT_FALSE(readRegistryValue(kRunKey, L"Lumora"));
  EXPECT_FALSE(isAutostart());
  setAutostart(false);  // nothing to remove: no error, still off
  EXPECT_FALSE(isAutostart());

  const DWORD number = 1;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Lumora", REG_DWORD, &number, sizeof number),
            ERROR_SUCCESS);
  EXPECT_FALSE(isAutostart());
  // A value written by a copy of the program elsewhere counts: the path is not compared.
  const RegistryValue elsewhere = stringValue(L"\"D:\\Old\\Lumora.exe\" --hidden");
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Lumora", REG_SZ, elsewhere.data.data(),
                              static_cast<DWORD>(elsewhere.data.size())),
            ERROR_SUCCESS);
  EXPECT_TRUE(isAutostart());
}

TEST_F(RunValue, AnEntryDisabledInTaskManagerReadsAsOffUntilTheWindowSwitchesItOn) {
  setAutostart(true);
  // Task Manager's record: the first byte odd once disabled, even once enabled again.
  auto record = [](BYTE first) {
    const BYTE data[12] = {first, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, L"Lumora", REG_BINARY, data, sizeof data),
              ERROR_SUCCESS);
  };
  record(0x03);
  EXPECT_FALSE(isAutostart());
  record(0x02);
  EXPECT_TRUE(isAutostart());
  record(0x03);
  setAutostart(true);
  EXPECT_TRUE(isAutostart());
  EXPECT_FALSE(readRegistryValue(kApprovedKey, L"Lumora"));
}

constexpr const wchar_t* kBrowserKeys[] = {
    L"Software\\Google\\Chrome\\NativeMessagingHosts\\com.lumora.desktop",
    L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.lumora.desktop",
    L"Software\\Chromium\\NativeMessagingHosts\\com.lumora.desktop",
    L"Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\com.lumora.desktop",
    L"Software\\Yandex\\YandexBrowser\\NativeMessagingHosts\\com.lumora.desktop",
};

class NativeHostKeys : public ::testing::Test {
 protected:
  NativeHostKeys() {
    for (const wchar_t* key : kBrowserKeys)
      saved_.push_back(std::make_unique<SavedRegistryValue>(key, nullptr));
  }
  testing::TempDir dir_;
  std::filesystem::path data_ = dir_.path() / "app.lumora.desktop";
  std::vector<std::unique_ptr<SavedRegistryValue>> saved_;
};

TEST_F(NativeHostKeys, EveryBrowserKeyNamesTheManifestOfTheLatestStart) {
  registerHost(systemFiles(), data_, "C:\\Old\\Lumora.exe");
  registerHost(systemFiles(), data_, "C:\\New place\\Lumora.exe");
  EXPECT_EQ(testing::readFile(data_ / "native-host.json"), hostManifestText("C:\\New place\\Lumora.exe"));
  const RegistryValue expected = stringValue((data_ / "native-host.json").wstring());
  for (const wchar_t* key : kBrowserKeys) {
    EXPECT_EQ(readRegistryValue(key, nullptr), expected) << win32::utf8FromWide(key);
  }
}

TEST_F(NativeHostKeys, NoKeyChangesWhenTheManifestCannotBeWritten) {
  const RegistryValue before = stringValue(L"C:\\Somewhere\\native-host.json");
  for (const wchar_t* key : kBrowserKeys) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, nullptr, REG_SZ, before.data.data(),
                                static_cast<DWORD>(before.data.size())),
              ERROR_SUCCESS);
  }
  // A folder in the manifest's place makes its replacement fail.
  std::filesystem::create_directories(data_ / "native-host.json" / "x");
  registerHost(systemFiles(), data_, "C:\\Apps\\Lumora.exe");
  for (const wchar_t* key : kBrowserKeys) {
    EXPECT_EQ(readRegistryValue(key, nullptr), before) << win32::utf8FromWide(key);
  }
}

constexpr wchar_t kHistoryKey[] = L"Software\\MPC-HC\\MPC-HC\\MediaHistory";

void setString(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  const RegistryValue value = stringValue(text);
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.data.data(),
                              static_cast<DWORD>(value.data.size())),
            ERROR_SUCCESS);
}

TEST(PlayerHistory, EntriesWithBothValuesAreRead) {
  win32::UniqueKey existing;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kHistoryKey, 0, KEY_READ, existing.receive()) == ERROR_SUCCESS) {
    GTEST_SKIP() << "this user has a player history of their own";
  }
  EXPECT_TRUE(readPlayerHistory().empty());
  const std::wstring history = kHistoryKey;
  setString(history + L"\\1", L"LastOpened", L"20240101100000");
  setString(history + L"\\1", L"Filename", L"C:\\Films\\First.mkv");
  setString(history + L"\\2", L"LastOpened", L"20240301090000");
  setString(history + L"\\2", L"Filename", L"C:\\Видео\\Лекция 2.mp4");
  setString(history + L"\\3", L"LastOpened", L"20250101000000");  // no file name: left out
  const DWORD number = 5;
  ::RegSetKeyValueW(HKEY_CURRENT_USER, (history + L"\\4").c_str(), L"LastOpened", REG_DWORD, &number,
                    sizeof number);
  setString(history + L"\\4", L"Filename", L"C:\\Films\\Number.mkv");  // a number is no time: left out

  std::vector<PlayerHistoryEntry> entries = readPlayerHistory();
  ::RegDeleteTreeW(HKEY_CURRENT_USER, history.c_str());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.lastOpened < b.lastOpened; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].lastOpened, "20240101100000");
  EXPECT_EQ(entries[0].fileName, "C:\\Films\\First.mkv");
  EXPECT_EQ(entries[1].lastOpened, "20240301090000");
  EXPECT_EQ(entries[1].fileName, "C:\\Видео\\Лекция 2.mp4");
}

}  // namespace
}  // namespace lumora
