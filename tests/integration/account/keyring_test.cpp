#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/log.h"
#include "platform/protect.h"
#include "state/account_record.h"
#include "support/process.h"
#include "support/temp_dir.h"

// These tests run inside test_session --keyring (a private bus with an unlocked gnome-keyring and
// a private home) or, for the NoKeyring cases, with a bus address that leads nowhere.
namespace lumora::testing {
namespace {

Account sample() {
  return Account{"https://b.example",
                 "anon",
                 "u1",
                 "ann@example.com",
                 "access-token-7f3a9c",
                 "refresh-token-5e1b",
                 1700000000000,
                 "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8="};
}

std::string runToEnd(std::vector<std::string> argv, int* status = nullptr) {
  TempDir out;
  SpawnOptions options;
  options.argv = std::move(argv);
  options.stdoutPath = out.path() / "out";
  std::optional<Process> child = Process::spawn(options);
  if (!child) return "";
  std::optional<int> waited = child->wait(std::chrono::seconds(60));
  if (status) *status = waited ? *waited : -1;
  return std::filesystem::exists(out.path() / "out") ? readFile(out.path() / "out") : "";
}

TEST(Keyring, AccountFileRoundTripsAndHoldsNoReadableToken) {
  TempDir dir;
  std::filesystem::path path = dir.path() / "account.bin";
  ASSERT_TRUE(saveAccount(systemFiles(), path, sample()));
  std::string bytes = readFile(path);
  for (const std::string& secret :
       {sample().accessToken, sample().refreshToken, sample().key, sample().email})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  EXPECT_EQ(loadAccount(systemFiles(), path), sample());

  // The key lives in the keyring, so a fresh process, which has nothing cached, opens the file.
  std::string key = runToEnd({"secret-tool", "lookup", "purpose", "account.bin"});
  EXPECT_EQ(key.size(), 44u) << key;
  int status = -1;
  ScopedEnv file("LUMORA_TEST_ACCOUNT_FILE", path.c_str());
  runToEnd({"/proc/self/exe", "--gtest_filter=Keyring.OpensFileNamedByTheParent"}, &status);
  EXPECT_EQ(status, 0);

  // Another user's key (here: another key) cannot open it, and a damaged file gives nothing;
  // the keyring is not the trouble then.
  bytes[bytes.size() - 1] ^= 1;
  writeFile(path, bytes);
  EXPECT_FALSE(loadAccount(systemFiles(), path));
  EXPECT_FALSE(loadAccountAtStart(systemFiles(), path).keyringProblem);
}

TEST(Keyring, OpensFileNamedByTheParent) {
  const char* path = std::getenv("LUMORA_TEST_ACCOUNT_FILE");
  if (path == nullptr) GTEST_SKIP() << "run by the round trip test";
  EXPECT_EQ(loadAccount(systemFiles(), path), sample());
  // Saving again uses the same key: the parent can still open what this process sealed.
  EXPECT_TRUE(saveAccount(systemFiles(), path, sample()));
}

TEST(NoKeyring, AccountIsNotSavedTheOldFileStaysAndTheLogSaysSoOnce) {
  TempDir dir;
  setLogPath(dir.path() / "lumora.log");
  std::filesystem::path path = dir.path() / "account.bin";
  EXPECT_FALSE(saveAccount(systemFiles(), path, sample()));
  EXPECT_FALSE(std::filesystem::exists(path));
  writeFile(path, "earlier sealed bytes");
  EXPECT_FALSE(saveAccount(systemFiles(), path, sample()));
  EXPECT_EQ(readFile(path), "earlier sealed bytes");
  EXPECT_FALSE(loadAccount(systemFiles(), path));
  EXPECT_FALSE(protectForUser("x"));
  // At start-up the file is kept for the keyring's return, and the reason is known.
  LoadedAccount loaded = loadAccountAtStart(systemFiles(), path);
  EXPECT_FALSE(loaded.account);
  ASSERT_TRUE(loaded.keyringProblem);
  EXPECT_FALSE(loaded.keyringProblem->empty());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(loadAccountAtStart(systemFiles(), dir.path() / "missing.bin").keyringProblem)
      << "nothing to open, nothing to say";

  std::string log = readFile(dir.path() / "lumora.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("account: not saved"), std::string::npos) << log;
  for (const std::string& secret : {sample().accessToken, sample().refreshToken, sample().key})
    EXPECT_EQ(log.find(secret), std::string::npos);
  setLogPath({});
}

}  // namespace
}  // namespace lumora::testing
