#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/linux/program_module.h"
#include "platform/linux/window_source.h"
#include "platform/media.h"
#include "platform/protect.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

bool isMapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

// The program idles in the tray for hours, so a client library that costs resident memory is
// mapped by the first use of its feature, never by start-up; and where the service is missing,
// the feature answers as a missing service does.
TEST(DeferredLibraries, EachClientLibraryArrivesWithTheFirstUseOfItsFeature) {
  TempDir dir;
  std::string noServer = "unix:" + (dir.path() / "none").string();
  std::string noBus = "unix:path=" + (dir.path() / "no-bus").string();
  ScopedEnv pulse("PULSE_SERVER", noServer.c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", noBus.c_str());
  ScopedEnv wayland("WAYLAND_DISPLAY", (dir.path() / "no-compositor").c_str());
  std::unique_ptr<AudioMeterSource> meters = openAudioMeters();
  ASSERT_TRUE(meters);

  struct Case {
    const char* library;
    std::function<void()> use;
  };
  // libcrypto first: the HTTP client brings it along too.
  const Case cases[] = {
      {"libcrypto",
       [] {
         // Ids and random bytes come from the kernel; only digests, keys and sealing need the library.
         EXPECT_EQ(newUuidV4().size(), 36u);
         EXPECT_FALSE(isMapped("libcrypto"));
         EXPECT_EQ(sha256(std::string_view("abc"))[0], 0xba);
       }},
      {"libcurl",
       [] {
         // Nothing listens on the discard port of this computer.
         HttpRequest request;
         request.url = "http://127.0.0.1:9/";
         request.timeoutMs = 5000;
         Result<HttpResponse> reply = sendHttp(request);
         ASSERT_FALSE(reply);
         EXPECT_FALSE(reply.error().empty());
       }},
      {"libpulse", [&] { EXPECT_TRUE(meters->streams().empty()); }},
      {"libwayland-client",
       [] {
         std::string why;
         EXPECT_FALSE(openWaylandIdle(&why));
         EXPECT_TRUE(why.starts_with("no Wayland compositor")) << why;
       }},
      {"libsecret",
       [] {
         std::string sealed = "LMP1" + std::string(12 + 16 + 1, '\0');
         EXPECT_FALSE(unprotectForUser(sealed));
         EXPECT_FALSE(protectForUser("secret"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    EXPECT_FALSE(isMapped(c.library));
    c.use();
    EXPECT_TRUE(isMapped(c.library));
  }
  EXPECT_FALSE(isMapped("libgtk-3"));
  EXPECT_FALSE(isMapped("libwebkit2gtk"));
}

TEST(DeferredLibraries, MissingModuleOrEntryLoadsNothing) {
  EXPECT_EQ(loadModuleEntry("lumora-none.so", "lumora_http_module_api"), nullptr);
  EXPECT_EQ(loadModuleEntry("lumora-http.so", "lumora_no_such_entry"), nullptr);
  EXPECT_NE(loadModuleEntry("lumora-http.so", "lumora_http_module_api"), nullptr);
}

}  // namespace
}  // namespace lumora
