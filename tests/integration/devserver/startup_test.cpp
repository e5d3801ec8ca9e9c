// Where the stand-in agrees to listen, and which folders it trusts for its database.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "support/devserver_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DevServerStart, ListensOnLoopbackAddressLiteralsOnly) {
  TempDir dir;
  for (const std::string host : {"127.invalid-name.example", "127.0.0.1.example.org", "localhost", "0.0.0.0",
                                 "::", "10.0.0.1", "127.1", "::ffff:10.0.0.1", ""}) {
    fs::path errors = dir.path() / "stderr";
    fs::remove(errors);
    SpawnOptions options;
    options.argv = {LUMORA_DEVSERVER_PATH, "--host", host, "--port", "0"};
    options.stderrPath = errors;
    std::optional<Process> started = Process::spawn(options);
    ASSERT_TRUE(started) << host;
    std::optional<int> status = started->wait(20s);
    ASSERT_TRUE(status) << host << " was not refused";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << host;
    EXPECT_NE(readFile(errors).find("loopback addresses only"), std::string::npos) << host;
  }
  // Any address of the loopback network will do.
  std::unique_ptr<DevServer> other = DevServer::startSeparate({"--host", "127.0.0.2"});
  EXPECT_TRUE(other->siteUrl().starts_with("http://127.0.0.2:")) << other->siteUrl();
  EXPECT_EQ(other->request("GET", "/api/devices/config").status, 200);
}

TEST(DevServerStart, RefusesTimeLimitsThatAreNotPlainMilliseconds) {
  // Digits of other scripts and bytes beyond ASCII are no number, whatever the locale says.
  for (const std::string limit : {"", "0", "-5", "+5", "5x", " 5", "3600001", "99999999999999999999",
                                  "\xD9\xA3", "\xEF\xBC\x91", "\xFF"}) {
    SpawnOptions options;
    options.argv = {LUMORA_DEVSERVER_PATH, "--port", "0", "--idle-ms", limit};
    options.stderrPath = "/dev/null";
    std::optional<Process> started = Process::spawn(options);
    ASSERT_TRUE(started) << limit;
    std::optional<int> status = started->wait(20s);
    ASSERT_TRUE(status) << limit << " was not refused";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << limit;
  }
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// The database runs as "postgres" (or "nobody") when the server runs as root.
uid_t databaseUid() {
  if (geteuid() != 0) return geteuid();
  for (const char* name : {"postgres", "nobody"}) {
    if (passwd* entry = getpwnam(name)) return entry->pw_uid;
  }
  return geteuid();
}

// Clusters and the template live in a folder of the server's own; a folder of that name that
// someone else made is left alone, and what is in it never runs, but the server still starts.
TEST(DevServerStart, KeepsItsDatabaseInAFolderOfItsOwn) {
  const std::string ownName = "lumora-devserver-" + std::to_string(geteuid());
  struct Case {
    std::string name;
    std::function<void(const fs::path& parent)> plant;
  };
  std::vector<Case> cases = {
      {"a link to a folder",
       [&](const fs::path& parent) {
         fs::create_directory(parent / "elsewhere");
         fs::create_directory_symlink(parent / "elsewhere", parent / ownName);
       }},
      {"a folder others may write to, with templates planted in it",
       [&](const fs::path& parent) {
         std::error_code error;
         for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", error)) {
           fs::path planted = parent / ownName / ("template-" + version.path().filename().string());
           fs::create_directories(planted);
           writeFile(planted / "PG_VERSION", version.path().filename().string() + "\n");
         }
         fs::permissions(parent / ownName, fs::perms::all);
       }},
  };
  if (geteuid() == 0) {
    cases.push_back({"a folder of another user", [&](const fs::path& parent) {
                       fs::create_directory(parent / ownName);
                       ASSERT_EQ(chown((parent / ownName).c_str(), 65534, 65534), 0);
                       fs::permissions(parent / ownName, fs::perms::owner_all, fs::perm_options::replace);
                     }});
  }
  for (const Case& c : cases) {
    TempDir dir;
    // The database user must be able to pass through the parent.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    c.plant(dir.path());
    std::set<std::string> planted = entries(dir.path() / ownName);
    {
      std::unique_ptr<DevServer> server = DevServer::startSeparate({"--cluster-parent", dir.path().string()});
      ASSERT_FALSE(server->siteUrl().empty()) << c.name;
      EXPECT_EQ(server->request("GET", "/api/devices/config").status, 200) << c.name;
      EXPECT_EQ(entries(dir.path() / ownName), planted) << c.name << ": nothing is added to it";
    }
    EXPECT_EQ(entries(dir.path() / ownName), planted) << c.name;
    if (fs::is_symlink(dir.path() / ownName)) {
      EXPECT_TRUE(entries(dir.path() / "elsewhere").empty()) << c.name;
    }
  }

  // Made by the server itself: its own, closed to others, with the template inside it.
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  std::unique_ptr<DevServer> server = DevServer::startSeparate({"--cluster-parent", dir.path().string()});
  ASSERT_FALSE(server->siteUrl().empty());
  struct stat folder {};
  ASSERT_EQ(lstat((dir.path() / ownName).c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_uid, geteuid());
  EXPECT_EQ(folder.st_mode & 077, databaseUid() == geteuid() ? 0u : 011u);
  int templates = 0;
  for (const std::string& name : entries(dir.path() / ownName)) {
    if (!name.starts_with("template-")) continue;
    ++templates;
    struct stat made {};
    ASSERT_EQ(lstat((dir.path() / ownName / name).c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, databaseUid()) << name;
    EXPECT_EQ(made.st_mode & 077, 0u) << name;
  }
  EXPECT_EQ(templates, 1);
}

}  // namespace
}  // namespace lumora::testing
