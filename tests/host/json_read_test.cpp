// Lone surrogate escapes read as U+FFFD, and numbers beyond a double as null, in every reader of JSON
// text: the host's own reader, the stores' and service answers' reader, and the page call's decoding.
#include "framework/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "framework/ipc.hpp"
#include "main/stores/stores.hpp"

namespace {

using nlohmann::json;

const std::string kReplacement = "\xEF\xBF\xBD";

struct Case {
  const char* what;
  std::string text;
  json value;
};

// The text reads as the value in the host's own reader, the stores' and service answers' reader, and
// a page call's arguments.
void expect_every_reader_reads(const Case& c) {
  EXPECT_EQ(fw::parse_json(c.text), c.value) << c.what;
  std::optional<json> stored = tq::parse_json_text(c.text);
  ASSERT_TRUE(stored.has_value()) << c.what;
  EXPECT_EQ(*stored, c.value) << c.what;
  base::Result<fw::DecodedCall> call = fw::decode_invocation(R"({"cmd":"http","args":{"v":)" + c.text + "}}");
  ASSERT_TRUE(call.ok()) << c.what;
  EXPECT_EQ(call.value().args["v"], c.value) << c.what;
}

TEST(JsonRead, LoneSurrogateEscapesReadAsReplacementCharacters) {
  const std::string r = kReplacement;
  const Case cases[] = {
      {"a lone high surrogate", R"({"t":"a\ud83db"})", {{"t", "a" + r + "b"}}},
      {"a lone low surrogate", R"({"t":"a\uDE00b"})", {{"t", "a" + r + "b"}}},
      {"a reversed pair", R"({"t":"\ude00\ud83d"})", {{"t", r + r}}},
      {"a valid pair stays", R"({"t":"\ud83d\ude00"})", {{"t", "\xF0\x9F\x98\x80"}}},
      {"two high surrogates, then a pair", R"({"t":"\ud83d\ud83d\ude00"})", {{"t", r + "\xF0\x9F\x98\x80"}}},
      {"in a key", R"({"k\ud83d":1})", {{"k" + r, 1}}},
      {"at the end of a string", R"(["x\uD800"])", json::array({"x" + r})},
      {"a high surrogate before another escape", R"(["\ud83d\n"])", json::array({r + "\n"})},
      {"an escaped backslash before u is no escape", R"(["\\ud83d"])", json::array({"\\ud83d"})},
      {"outside any escape, text as it is", R"({"a":[1,2,"ud83d"]})", {{"a", {1, 2, "ud83d"}}}},
  };
  for (const Case& c : cases) expect_every_reader_reads(c);
}

// A number too large for a double reads as null where it stands; the rest of the text as written.
TEST(JsonRead, NumbersBeyondADoubleReadAsNull) {
  const std::string digits310 = "1" + std::string(309, '0');
  const Case cases[] = {
      {"one record of a list",
       R"({"list":[{"id":1,"n":1e400},{"id":2,"t":"1e400"}]})",
       {{"list", {{{"id", 1}, {"n", nullptr}}, {{"id", 2}, {"t", "1e400"}}}}}},
      {"negative, capital E, plus sign", R"([-1e400,1E+400,2.5e9999999999999999999])", json::array({nullptr, nullptr, nullptr})},
      {"310 digits, and one with a fraction", "[" + digits310 + "," + digits310 + ".5]", json::array({nullptr, nullptr})},
      {"just above the largest double", "[1.7976931348623159e308]", json::array({nullptr})},
      {"the largest double stays", "[1.7976931348623157e308]", json::array({1.7976931348623157e308})},
      {"tiny, zero and fractions stay", R"([1e-400,0e999,0.0001e310,123.5e-2])", json::array({0.0, 0.0, 1e306, 1.235})},
      {"as a key's value beside a lone surrogate", R"({"a\ud800":1e400,"b":[1,2]})", {{"a" + kReplacement, nullptr}, {"b", {1, 2}}}},
  };
  for (const Case& c : cases) expect_every_reader_reads(c);
  // The mended text differs from the text only where a number was written as null.
  EXPECT_EQ(fw::mended_json_text(R"({"a": [1e400, "x\"1e400"], "b": -1e400 })"),
            std::optional<std::string>(R"({"a": [null, "x\"1e400"], "b": null })"));
  EXPECT_EQ(fw::mended_json_text(R"({"a":[1.5e300,-2,"1e400"]})"), std::nullopt);
}

TEST(JsonRead, TextThatIsNotJsonStaysRefused) {
  for (const char* text : {R"(["\ud83d)", R"(["\ud8"])", R"(["\uZZZZ"])", R"({"a":1} x)", R"(\ud83d)", "[1e400", "[01e400]",
                           "[1e400.5]", "[1e]", "[-]", "1e400 1"}) {
    EXPECT_TRUE(fw::parse_json(text).is_discarded()) << text;
    EXPECT_FALSE(tq::parse_json_text(text).has_value()) << text;
  }
}

}  // namespace
