#include "browser/host_registration.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(HostRegistration, ManifestIsOneCompactLineInNameOrder) {
  EXPECT_EQ(
      hostManifestText("/opt/Lumora \"x\"/lumora"),
      R"({"allowed_origins":["chrome-extension://pfkdmajgeolcbnhiapkemgdjlcfbhoan/"],)"
      R"("description":"Lumora","name":"com.lumora.desktop","path":"/opt/Lumora \"x\"/lumora","type":"stdio"})");
}

}  // namespace
}  // namespace lumora
