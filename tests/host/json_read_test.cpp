// Lone surrogate escapes read as U+FFFD in every reader of JSON text: the host's own reader, the
// stores' and service answers' reader, and the page call's decoding.
#include "framework/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "framework/ipc.hpp"
#include "main/stores/stores.hpp"

namespace {

using nlohmann::json;

// U+FFFD in UTF-8, the form it has once a text has been parsed.
const std::string kReplacement = "\xEF\xBF\xBD";

// The host's own reader, the stores' and service answers' reader and the page call's decoding all
// read `text` as `value`.
void expect_read_everywhere(const std::string& text, const json& value, const char* what) {
  EXPECT_EQ(fw::parse_json(text), value) << what;
  std::optional<json> stored = tq::parse_json_text(text);
  ASSERT_TRUE(stored.has_value()) << what;
  EXPECT_EQ(*stored, value) << what;
  // The text is spliced in without quotes as the value of args.v, so it has to be one whole JSON
  // value. With [1e400,2] the call reads {"cmd":"http","args":{"v":[1e400,2]}}, which also tests
  // the mending at a depth.
  base::Result<fw::DecodedCall> call = fw::decode_invocation(R"({"cmd":"http","args":{"v":)" + text + "}}");
  ASSERT_TRUE(call.ok()) << what;
  EXPECT_EQ(call.value().args["v"], value) << what;
}

TEST(JsonRead, LoneSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    const char* what;
    std::string text;
    json value;
  };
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
  for (const Case& c : cases) expect_read_everywhere(c.text, c.value, c.what);
}

// Mending must not turn broken text into valid text: an unfinished string, an escape with too few
// or wrong digits, trailing text and an escape outside a string are still refused. One reader
// reports this with a discarded value, the other with an empty optional.
TEST(JsonRead, TextThatIsNotJsonStaysRefused) {
  for (const char* text : {R"(["\ud83d)", R"(["\ud8"])", R"(["\uZZZZ"])", R"({"a":1} x)", R"(\ud83d)"}) {
    EXPECT_TRUE(fw::parse_json(text).is_discarded()) << text;
    EXPECT_FALSE(tq::parse_json_text(text).has_value()) << text;
  }
}

TEST(JsonRead, NumbersTooLargeForADoubleReadAsNull) {
  struct Case {
    const char* what;
    std::string text;
    json value;
  };
  // A 1 with 400 zeros is past the largest double, about 1.8e308, without having any exponent.
  const std::string digits400 = "1" + std::string(400, '0');
  // The value decides, not the exponent alone: 0.001e312 is 1e309 and reads as null, while
  // 0.001e310 is 1e307 and stays. Zero stays zero whatever its exponent, and "1e400" in quotes is
  // a string and is left alone.
  const Case cases[] = {
      {"in an array", "[1e400,2]", json::array({nullptr, 2})},
      {"negative, in an object", R"({"a":-1E+400,"b":"1e400"})", {{"a", nullptr}, {"b", "1e400"}}},
      {"the whole text", " 1e400 ", nullptr},
      {"400 digits", "[" + digits400 + "]", json::array({nullptr})},
      {"a fraction times a large power", "[0.001e312]", json::array({nullptr})},
      {"the largest double stays", "[1.7976931348623157e308]", json::array({1.7976931348623157e308})},
      {"a fraction that stays in range", "[0.001e310]", json::array({1e307})},
      {"too small reads as zero", "[1e-400]", json::array({0.0})},
      {"zero with any exponent", "[0e999999]", json::array({0.0})},
      {"one record of a list", R"({"list":[{"id":1,"n":1e400},{"id":2,"t":"1e400"}]})",
       {{"list", {{{"id", 1}, {"n", nullptr}}, {{"id", 2}, {"t", "1e400"}}}}}},
      {"an exponent past any integer", "[2.5e9999999999999999999]", json::array({nullptr})},
      {"as a key's value beside a lone surrogate", R"({"a\ud800":1e400,"b":[1,2]})",
       {{"a" + kReplacement, nullptr}, {"b", {1, 2}}}},
  };
  for (const Case& c : cases) expect_read_everywhere(c.text, c.value, c.what);
}

// The text handed on without being parsed is the text the page reads: mended in place, the rest
// as it stands; a text that needs nothing is not copied.
TEST(JsonRead, CheckedTextIsMendedInPlace) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"b":[1e400, "x\ud83d"],"a":"\ud83d\ude00"})", R"({"b":[null, "x\uFFFD"],"a":"\ud83d\ude00"})"},
      {R"({"b" : 1.5e3, "a":"\u00e9"})", std::nullopt},
  };
  for (const auto& [text, mended] : cases) {
    fw::CheckedJson read = fw::check_json(text);
    EXPECT_TRUE(read.valid) << text;
    EXPECT_EQ(read.mended, mended) << text;
    // A copy, because the case itself is const; when nothing was mended the same text must come
    // back.
    std::string taken = text;
    EXPECT_EQ(tq::checked_json_text(taken), mended.value_or(text));
  }
}

// The one reading takes exactly the texts the JSON library takes.
TEST(JsonRead, GrammarIsTheLibrarysGrammar) {
  // The byte strings near the end try UTF-8 at its limits: an overlong form, an encoded surrogate,
  // a value past U+10FFFF and a sequence cut short, beside valid ones of two, three and four
  // bytes.
  const char* texts[] = {
      "", " ", "0", "-0", "-", "01", "[01]", "1.", ".5", "1.5E-3", "1e", "1e+", "2E+05", "-x",
      "true", "tru", "nul", "null ", "[true false]", "[]", "[", "[]]", "[[]", "[1,]", "[,1]", "[1 2]",
      "{}", "{,}", R"({"a"})", R"({"a":})", R"({"a" 1})", R"({"a":1,})", R"({"a":1 "b":2})", "{1:2}",
      R"({"a":[{"b":{}}],"c":null})", R"("a\"b\\c\/d\b\f\n\r\t")", R"(["\x"])", R"(["\u00e9"])", R"(["\u00g9"])",
      "[\"\t\"]", "[\"\x7F\"]", "[\"\xC3\xA9\"]", "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]",
      "[\"\xF0\x9F\x98\x80\"]", "[\"\xE4\xB8\"]", "[\"\xE4\xB8\xAD\"]", "\xE4\xB8\xAD", "[\"a\"", "\"a", "[1]x",
  };
  for (const char* text : texts) {
    // The library gives the expected verdict, so a text can be added to the list without stating
    // whether it is valid.
    EXPECT_EQ(fw::check_json(text).valid, json::accept(text)) << text;
  }
}

}  // namespace
