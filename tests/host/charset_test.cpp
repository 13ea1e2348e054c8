// Body text decoding: the charset of a Content-Type, the labels, the marks and the replacement of bad bytes.
#include "platform/charset.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::content_type_charset;
using platform::decode_body_text;
using platform::decode_to_utf8;
using platform::encoding_for_label;

// U+FFFD in UTF-8. The expected texts repeat it once per replacement, so the tests fix how many
// marks a broken sequence yields, not just that there is one.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(ContentTypeCharset, ReadsTheParameterOfAValidMediaTypeOnly) {
  struct Case {
    std::string value;
    std::optional<std::string> charset;
  };
  // The value comes back as it was written, so GBK stays in capitals; only quotes and backslash
  // escapes are undone. One malformed part voids the whole header, even when a good charset stands
  // before it.
  const Case cases[] = {
      {"application/json; charset=gbk", "gbk"},
      {"application/json;charset=GBK", "GBK"},
      {"text/html; CHARSET=\"Big5\"", "Big5"},
      {"text/plain; format=flowed; charset=utf-16", "utf-16"},
      {"text/plain; charset=\"a\\\"b\"", "a\"b"},
      {"text/plain;\tcharset=gb2312 ", "gb2312"},
      {"text/plain; charset=utf-8;", "utf-8"},
      {"application/json", std::nullopt},
      {"", std::nullopt},
      {"charset=gbk", std::nullopt},                             // no type/subtype
      {"text/; charset=gbk", std::nullopt},                      // empty subtype
      {"text/plain; charset", std::nullopt},                     // parameter without a value
      {"text/plain; charset=gbk junk", std::nullopt},            // text after the value
      {"text/plain; charset=\"gbk", std::nullopt},               // open quote
      {"text/plain; charset=gbk; name=\xC3\xA9", std::nullopt},  // a byte beyond ASCII
      {"text/plain; charset=gbk\r\n", std::nullopt},             // a control byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_charset(c.value), c.charset) << c.value;
  }
}

TEST(EncodingForLabel, KnowsTheChineseFamiliesAndTheUnicodeForms) {
  struct Case {
    std::string label;
    std::optional<std::string> encoding;
  };
  // Labels are matched without regard to case or surrounding spaces and map to one name per
  // family: " GB2312 " gives GBK and latin1 gives windows-1252. UTF-16 without a byte order means
  // little-endian.
  const Case cases[] = {
      {"gbk", "GBK"},           {" GB2312 ", "GBK"},       {"x-gbk", "GBK"},       {"gb18030", "gb18030"},
      {"Big5", "Big5"},         {"big5-hkscs", "Big5"},    {"utf8", "UTF-8"},      {"UTF-16", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"}, {"latin1", "windows-1252"}, {"shift_jis", "Shift_JIS"}, {"euc-kr", "EUC-KR"},
      {"x-unknown", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
  }
}

TEST(DecodeToUtf8, ConvertsEachKnownEncoding) {
  struct Case {
    std::string encoding;
    std::string bytes;
    std::string text;
  };
  // The UTF-16 rows pass a length because their bytes include NUL, where a plain literal would
  // end. The first is split before the digit 1, since "\01" would be read as a single octal
  // escape. In the big-endian row D83D DE00 is a surrogate pair that must join into one character.
  const Case cases[] = {
      {"GBK", "{\"t\":\"\xD6\xD0\xCE\xC4\"}", "{\"t\":\"中文\"}"},
      {"gb18030", "\x94\x39\xFC\x36", "😀"},
      {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
      {"Big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"Shift_JIS", "\x93\xFA\x96\x7B", "日本"},
      {"EUC-KR", "\xC7\xD1\xB1\xB9", "한국"},
      {"windows-1252", "caf\xE9", "café"},
      {"UTF-16LE", std::string("{\0\"\0a\0\"\0:\0" "1\0}\0", 14), "{\"a\":1}"},
      {"UTF-16BE", std::string("\0\x4E\0\x2D\xD8\x3D\xDE\x00", 8), "N-😀"},
      {"UTF-8", "中文", "中文"},
      {"no-such-encoding", "中文", "中文"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_to_utf8(c.bytes, c.encoding), c.text) << c.encoding;
  }
}

TEST(DecodeToUtf8, AByteOrderMarkWinsOverTheLabelAndIsDropped) {
  struct Case {
    std::string encoding;
    std::string bytes;
    std::string text;
  };
  // The mark decides the encoding and does not appear in the text. In the last row 2D 4E after FF
  // FE is U+4E2D, although the label asks for the other byte order.
  const Case cases[] = {
      {"GBK", "\xEF\xBB\xBF{\"a\":\"中\"}", "{\"a\":\"中\"}"},
      {"UTF-8", std::string("\xFF\xFE{\0}\0", 6), "{}"},
      {"Big5", std::string("\xFE\xFF\0{\0}", 6), "{}"},
      {"UTF-16BE", std::string("\xFF\xFE\x2D\x4E", 4), "中"},  // the mark says little-endian
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_to_utf8(c.bytes, c.encoding), c.text) << c.encoding;
  }
}

TEST(DecodeToUtf8, ReplacesMalformedSequencesAndGoesOn) {
  struct Case {
    std::string encoding;
    std::string bytes;
    std::string text;
  };
  // A valid beginning that breaks off costs one mark, as E4 B8 does. Bytes that cannot begin or
  // continue a character cost one each: A0 may not follow ED, so ED A0 80 gives three. Literals
  // such as "\xFF" "b" are split because a hex escape would swallow the b as another digit.
  const Case cases[] = {
      {"UTF-8", "a\xFF" "b", "a" + kFffd + "b"},
      {"UTF-8", "a\xE4\xB8", "a" + kFffd},                      // cut inside a character
      {"UTF-8", "\xE4\xB8" "x", kFffd + "x"},                   // one mark for the whole broken sequence
      {"UTF-8", "\xED\xA0\x80", kFffd + kFffd + kFffd},         // an encoded surrogate
      {"UTF-8", "\xC0\xAF", kFffd + kFffd},                     // an overlong form
      {"GBK", "\xD6\xD0\x81\x20\xCE\xC4", "中" + kFffd + " 文"},  // a bad pair keeps its second byte
      {"GBK", "\xD6\xD0\xCE", "中" + kFffd},                    // cut inside a pair
      {"UTF-16LE", std::string("\x3D\xD8" "a\0", 4), kFffd + "a"},  // a lone high surrogate
      {"UTF-16LE", std::string("a\0b", 3), "a" + kFffd},           // an odd byte at the end
  };
  for (const auto& c : cases) {
    // The bytes are printed escaped, since malformed input would make the failure message
    // unreadable.
    EXPECT_EQ(decode_to_utf8(c.bytes, c.encoding), c.text) << c.encoding << " " << ::testing::PrintToString(c.bytes);
  }
}

TEST(DecodeBodyText, FollowsTheContentTypeAndFallsBackToUtf8) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  EXPECT_EQ(decode_body_text(gbk, "application/json; charset=gbk"), "中文");
  // Read as UTF-8, D6, D0, CE and C4 are four lead bytes with no continuation after them, hence
  // four marks. The same result below shows that a malformed header and a missing one also fall
  // back to UTF-8.
  EXPECT_EQ(decode_body_text(gbk, "application/json; charset=x-unknown"), kFffd + kFffd + kFffd + kFffd);
  EXPECT_EQ(decode_body_text(gbk, "application/json; charset=gbk; bad"), kFffd + kFffd + kFffd + kFffd);
  EXPECT_EQ(decode_body_text(gbk, std::nullopt), kFffd + kFffd + kFffd + kFffd);
  EXPECT_EQ(decode_body_text("中文", std::nullopt), "中文");
}

}  // namespace
