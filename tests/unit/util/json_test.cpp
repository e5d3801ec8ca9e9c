#include "util/json.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(JsonStrict, RejectsWhatALenientReaderWouldAccept) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {"  {\"a\":1}\n\t ", true},
      {R"({"a":1,"a":2})", false},                    // member present twice
      {R"({"x":{"a":1,"b":{"a":2},"a":3}})", false},  // duplicate inside a nested object
      {R"([{"a":1},{"a":2}])", true},                 // the same name in sibling objects is fine
      {R"({"a":1} x)", false},                        // trailing garbage
      {R"({"a":1}{})", false},                        // a second value
      {"{\"a\":\"\xff\"}", false},                    // invalid UTF-8
      {"", false},
      {"[1,]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseJsonStrict(c.text).has_value(), c.readable) << c.text;
  }
}

std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonStrict, NestingIsBoundedAndTheReasonIsGiven) {
  struct Case {
    const char* what;
    std::string text;
    const char* reason;  // nullptr: readable
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(kMaxJsonDepth, "[", "]"), nullptr},
      {"arrays past it", nested(kMaxJsonDepth + 1, "[", "]"), "nested deeper than 64 levels"},
      {"objects at the limit", nested(kMaxJsonDepth, R"({"a":)", "}"), nullptr},
      {"objects past it", nested(kMaxJsonDepth + 1, R"({"a":)", "}"), "nested deeper than 64 levels"},
      {"both, past it", nested(kMaxJsonDepth / 2 + 1, R"([{"a":)", "}]"), "nested deeper than 64 levels"},
      // What the relay may be sent: a frame of nothing but openings, cut off at the first too many.
      {"a megabyte of openings", std::string(1048576, '['), "nested deeper than 64 levels"},
      {"a member twice", R"({"a":1,"a":2})", "a member appears twice"},
      {"a syntax error", "[1,]", "syntax error"},
  };
  for (const Case& c : cases) {
    Result<Json> json = parseJsonExplained(c.text);
    EXPECT_EQ(json.has_value(), c.reason == nullptr) << c.what;
    EXPECT_EQ(parseJsonStrict(c.text).has_value(), c.reason == nullptr) << c.what;
    if (c.reason) {
      EXPECT_NE(json.error().find(c.reason), std::string::npos) << c.what << ": " << json.error();
    }
  }
  // The reason quotes the text it stopped at, but never more than a line's worth of it.
  Result<Json> longToken = parseJsonExplained("[\"" + std::string(100000, 'x') + "\\u00\"]");
  ASSERT_FALSE(longToken);
  EXPECT_LE(longToken.error().size(), 210u) << longToken.error();
}

TEST(JsonStrict, KeepsMemberOrderAndNesting) {
  auto json = parseJsonStrict(R"({"z":1,"a":[true,null,{"k":"v"}],"m":-5})");
  ASSERT_TRUE(json);
  EXPECT_EQ(dumpCompact(*json), R"({"z":1,"a":[true,null,{"k":"v"}],"m":-5})");
}

TEST(JsonWriters, PrettyUsesTwoSpacesAndCompactNone) {
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = Json::array();
  value["c"] = Json::array({"x"});
  EXPECT_EQ(dumpPretty(value), "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": [\n    \"x\"\n  ]\n}");
  EXPECT_EQ(dumpCompact(value), R"({"b":1,"a":[],"c":["x"]})");
}

TEST(JsonWriters, InvalidUtf8IsReplacedInsteadOfThrowing) {
  Json value = {{"name", std::string("ab\xff"
                                     "c")}};
  EXPECT_EQ(dumpCompact(value),
            "{\"name\":\"ab\xEF\xBF\xBD"
            "c\"}");
}

TEST(JsonWriters, CompactOutputIsExactlyTheLibrarys) {
  // The compact writer copies plain texts whole and must agree with the library byte for byte on
  // everything else: escapes, control characters, broken UTF-8, numbers of every kind.
  const char* texts[] = {
      "",
      "plain",
      "quote \" and backslash \\",
      "tab\tnew\nline\r\b\f",
      "\x01\x1f\x7f",
      "я😀ü",
      "\xff",
      "a\xC3",
      "\xE2\x82",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xF0\x8F\xBF\xBF",
      "ok\xF4\x8F\xBF\xBF",
      "</script>",
      "\xE2\x80\xAE rtl",
  };
  Json doc = Json::object();
  Json list = Json::array();
  for (const char* text : texts) {
    list.push_back(text);
    doc[text] = text;
  }
  doc["list"] = list;
  doc["numbers"] = Json::array({0, -1, INT64_MIN, INT64_MAX, UINT64_MAX, 1.5, -0.0, 1e300, 3.0});
  doc["flags"] = Json::array({true, false, nullptr, Json::object(), Json::array()});
  EXPECT_EQ(dumpCompact(doc), doc.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(JsonMembers, IntegersMustBeIntegersInRange) {
  auto json =
      parseJsonStrict(R"({"i":5,"f":5.0,"neg":-1,"big":4294967296,"huge":18446744073709551615,"s":"5"})");
  ASSERT_TRUE(json);
  EXPECT_EQ(int64Member(*json, "i"), 5);
  EXPECT_FALSE(int64Member(*json, "f"));
  EXPECT_FALSE(int64Member(*json, "s"));
  EXPECT_FALSE(int64Member(*json, "huge"));
  EXPECT_EQ(int64Member(*json, "neg"), -1);
  EXPECT_FALSE(uint32Member(*json, "neg"));
  EXPECT_FALSE(uint32Member(*json, "big"));
  EXPECT_EQ(uint32Member(*json, "i"), 5u);
}

}  // namespace
}  // namespace lumora
