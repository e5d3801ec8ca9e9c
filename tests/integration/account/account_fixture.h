#pragma once

// A program state connected to a user of the stand-in, for tests of the account's upkeep, the
// connect flow and the worker over real HTTP.

#include <gtest/gtest.h>

#include "state/account_record.h"
#include "state/shared_state.h"
#include "support/devserver_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace lumora::testing {

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset();
    shared.dataDir = dir.path();
    shared.accountPath = dir.path() / "account.bin";
    shared.syncPath = dir.path() / "sync.json";
    MutexLock lock(shared.mutex);
    shared.settings.deviceId = "0a1b2c3d";
  }

  // A user signed in on the backend, with the device row the site makes at a claim.
  Account connectUser(const std::string& email = "ann@example.com") {
    user = server.createUser(email);
    DevSession session = server.signIn(user.id);
    Account account{server.siteUrl(),
                    server.anonKey(),
                    user.id,
                    user.email,
                    session.accessToken,
                    session.refreshToken,
                    clock.nowMs + session.expiresIn * 1000,
                    user.key};
    server.insertRow(user.id, "devices", Json{{"id", "0a1b2c3d"}});
    MutexLock lock(shared.mutex);
    shared.account = account;
    return account;
  }

  // The requests the server logged whose path begins with `prefix`.
  std::vector<Json> requestsTo(std::string_view prefix) {
    std::vector<Json> found;
    for (const Json& entry : server.requestLog()) {
      if (entry["path"].get<std::string>().starts_with(prefix)) found.push_back(entry);
    }
    return found;
  }

  DevServer& server = DevServer::shared();
  ScopedEnv site{"LUMORA_SITE_URL", server.siteUrl().c_str()};
  // No keyring in these tests: accounts live in memory only, and nothing may hang on a bus.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumora-test-bus"};
  TempDir dir;
  FakeClock clock;
  SharedState shared;
  DevUser user;
};

}  // namespace lumora::testing
