#include "platform/endpoint_override.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/log.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::ScopedEnv;

TEST(EndpointOverride, OnlyHttpsOrHttpToALoopbackAddressLiteral) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://staging.lumora.app", true},
      {"HTTPS://staging.lumora.app/base", true},
      {"http://127.0.0.1:8787", true},
      {"http://127.10.20.30/api", true},
      {"http://[::1]:9/oembed", true},
      {"http://127.0.0.1", true},
      {"http://example.com", false},
      {"http://localhost:8787", false},  // a name, which a hosts file can send anywhere
      {"http://192.168.0.10:8787", false},
      {"http://127.0.0.1.example.com", false},
      {"http://127.1", false},
      {"http://0177.0.0.1", false},
      {"http://127.0.0.256", false},
      {"http://127.0.0.1@example.com", false},
      {"https://user:secret@example.com", false},
      {"http://127.0.0.1:80x", false},
      {"http://[::2]:9", false},
      {"http://[::1]x", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8787", false},
      {"https://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isAcceptableEndpointOverride(c.url), c.accepted) << c.url;
}

TEST(EndpointOverride, TheLogSaysOnceWhetherAnOverrideIsInForce) {
  testing::TempDir dir;
  setLogPath(dir.path() / "lumora.log");
  {
    ScopedEnv taken("LUMORA_TEST_URL", "http://127.0.0.1:5000");
    EXPECT_EQ(endpointOverride("LUMORA_TEST_URL"), "http://127.0.0.1:5000");
    EXPECT_EQ(endpointOverride("LUMORA_TEST_URL"), "http://127.0.0.1:5000");
  }
  {
    ScopedEnv refused("LUMORA_TEST_URL", "http://example.com");
    EXPECT_EQ(endpointOverride("LUMORA_TEST_URL"), std::nullopt);
  }
  {
    ScopedEnv unset("LUMORA_TEST_URL", nullptr);
    EXPECT_EQ(endpointOverride("LUMORA_TEST_URL"), std::nullopt);
  }
  setLogPath({});
  std::string log = testing::readFile(dir.path() / "lumora.log");
  EXPECT_NE(log.find(" override: LUMORA_TEST_URL=http://127.0.0.1:5000 is in force\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" override: LUMORA_TEST_URL=http://example.com is ignored"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

}  // namespace
}  // namespace lumora
