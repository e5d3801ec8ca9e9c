#include "platform/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora {
namespace {

TEST(PageBridgeTest, ReadsACallWithItsArguments) {
  BridgeMessage message = parseBridgeMessage(R"({"id":7,"name":"set_recording","args":{"on":true}})");
  ASSERT_TRUE(message.call);
  EXPECT_EQ(message.call->id, 7);
  EXPECT_EQ(message.call->name, "set_recording");
  EXPECT_EQ(message.call->args, Json::parse(R"({"on":true})"));

  // A call without arguments, or with null ones, gets an empty object: the commands look members up.
  for (const char* text : {R"({"id":0,"name":"get_state"})", R"({"id":0,"name":"get_state","args":null})"}) {
    BridgeMessage bare = parseBridgeMessage(text);
    ASSERT_TRUE(bare.call) << text;
    EXPECT_TRUE(bare.call->args.is_object() && bare.call->args.empty()) << text;
  }
}

TEST(PageBridgeTest, RefusesMalformedMessagesAndKeepsAnIdToRejectWith) {
  struct Case {
    const char* text;
    std::optional<int64_t> id;  // the id the refusal can be sent to
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"("get_state")", std::nullopt},
      {R"([1,"get_state"])", std::nullopt},
      {R"({"name":"get_state"})", std::nullopt},
      {R"({"id":"1","name":"get_state"})", std::nullopt},
      {R"({"id":1.5,"name":"get_state"})", std::nullopt},
      {R"({"id":-1,"name":"get_state"})", std::nullopt},
      {R"({"id":1,"id":2,"name":"get_state"})", std::nullopt},
      {R"({"id":3})", 3},
      {R"({"id":3,"name":""})", 3},
      {R"({"id":3,"name":42})", 3},
      {R"({"id":3,"name":"set_recording","args":[true]})", 3},
      {R"({"id":3,"name":"set_recording","args":"on"})", 3},
  };
  for (const Case& c : cases) {
    BridgeMessage message = parseBridgeMessage(c.text);
    EXPECT_FALSE(message.call) << c.text;
    EXPECT_FALSE(message.error.empty()) << c.text;
    EXPECT_EQ(message.id, c.id) << c.text;
  }
}

TEST(PageBridgeTest, RepliesResolveWithTheResultOrRejectWithTheError) {
  EXPECT_EQ(bridgeReply(4, Json::parse(R"({"recording":true,"today":[]})")),
            R"({"id":4,"result":{"recording":true,"today":[]}})");
  // open_site answers null, which must still resolve rather than look like a missing result.
  EXPECT_EQ(bridgeReply(5, Json(nullptr)), R"({"id":5,"result":null})");
  EXPECT_EQ(bridgeReply(6, failure("missing argument \"on\"")),
            R"({"id":6,"error":"missing argument \"on\""})");
}

TEST(PageBridgeTest, OnlyThePagesOwnOriginCountsAsThePage) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.lumora.invalid/index.html", true},
      {"https://app.lumora.invalid/", true},
      {"https://app.lumora.invalid", true},
      {"https://app.lumora.invalid/index.html?x#y", true},
      {"http://app.lumora.invalid/index.html", false},
      {"https://app.lumora.invalid.example.com/index.html", false},
      {"https://app.lumora.invalid:8443/index.html", false},
      {"https://app.lumora.invalid@example.com/", false},
      {"https://example.com/https://app.lumora.invalid/", false},
      {"file:///C:/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, page] : cases) EXPECT_EQ(isPageAddress(kWebView2PageOrigin, uri), page) << uri;

  // WebKitGTK's page lives on a scheme of its own, and neither origin is the other's.
  const std::pair<const char*, bool> webkit[] = {
      {"lumora://app/index.html", true},    {"lumora://app", true},
      {"lumora://app.example/", false},     {"lumora://application/index.html", false},
      {"lumora://app:1/index.html", false}, {"https://app.lumora.invalid/index.html", false},
      {"LUMORA://app/index.html", false},
  };
  for (const auto& [uri, page] : webkit) EXPECT_EQ(isPageAddress(kWebKitPageOrigin, uri), page) << uri;
  EXPECT_FALSE(isPageAddress(kWebView2PageOrigin, "lumora://app/index.html"));
  EXPECT_EQ(pageAddress(kWebKitPageOrigin), "lumora://app/index.html");
  EXPECT_EQ(pageFileOf(kWebView2PageOrigin, pageAddress(kWebView2PageOrigin)), "index.html");
}

TEST(PageBridgeTest, LinksToTheWebOpenInTheBrowserAndEverythingElseIsRefused) {
  const std::pair<const char*, Navigation> cases[] = {
      {"https://app.lumora.invalid/index.html", Navigation::kAllow},
      {"https://lumora.app/connect#code", Navigation::kOpenInBrowser},
      {"HTTP://Example.com/", Navigation::kOpenInBrowser},
      {"https://app.lumora.invalid.example.com/", Navigation::kOpenInBrowser},
      {"file:///C:/Windows/win.ini", Navigation::kRefuse},
      {"javascript:alert(1)", Navigation::kRefuse},
      {"ms-settings:privacy", Navigation::kRefuse},
      {"about:blank", Navigation::kRefuse},
      {"https:relative", Navigation::kRefuse},
  };
  for (const auto& [uri, choice] : cases)
    EXPECT_EQ(decideNavigation(kWebView2PageOrigin, uri), choice) << uri;
  EXPECT_EQ(decideNavigation(kWebKitPageOrigin, "lumora://app/index.html"), Navigation::kAllow);
  EXPECT_EQ(decideNavigation(kWebKitPageOrigin, "lumora://other/index.html"), Navigation::kRefuse);
  EXPECT_EQ(decideNavigation(kWebKitPageOrigin, "https://app.lumora.invalid/"), Navigation::kOpenInBrowser);
}

TEST(PageBridgeTest, ServesOnlyPlainFileNamesOfThePageOrigin) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://app.lumora.invalid/", "index.html"},
      {"https://app.lumora.invalid", "index.html"},
      {"https://app.lumora.invalid/app.js", "app.js"},
      {"https://app.lumora.invalid/style.css?v=2", "style.css"},
      {"https://app.lumora.invalid/icon.svg#top", "icon.svg"},
      {"https://app.lumora.invalid/?q", "index.html"},
      {"https://app.lumora.invalid/../lumora.exe", std::nullopt},
      {"https://app.lumora.invalid/%2e%2e/account.bin", std::nullopt},
      {"https://app.lumora.invalid/sub/app.js", std::nullopt},
      {"https://app.lumora.invalid/..\\account.bin", std::nullopt},
      {"https://app.lumora.invalid/.hidden", std::nullopt},
      {"https://app.lumora.invalid/C:", std::nullopt},
      {"https://example.com/app.js", std::nullopt},
  };
  for (const auto& [uri, file] : cases) EXPECT_EQ(pageFileOf(kWebView2PageOrigin, uri), file) << uri;
  EXPECT_EQ(pageFileOf(kWebKitPageOrigin, "lumora://app/history.js"), "history.js");
  EXPECT_EQ(pageFileOf(kWebKitPageOrigin, "lumora://app/../account.bin"), std::nullopt);
  EXPECT_EQ(pageFileOf(kWebKitPageOrigin, "https://app.lumora.invalid/app.js"), std::nullopt);

  EXPECT_EQ(pageFileType("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(pageFileType("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(pageFileType("icon.png"), "image/png");
  EXPECT_EQ(pageFileType("data.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace lumora
