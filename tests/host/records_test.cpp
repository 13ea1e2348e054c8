/*
 * Runs tables of JSON inputs through the argument readers and compares either the record that
 * comes out or the exact error text, then checks the answer writers byte by byte. Each reader
 * table goes through one helper, which parses the input, calls the reader and turns a successful
 * record back into JSON for the comparison. The tables fix which error wins when an input has
 * several, how a missing field differs from null, and how the array form of a record is counted.
 * The writer tests compare strings, because key order and escaping would be lost in parsed JSON.
 */
#include <gtest/gtest.h>

#include <limits>

#include "main/records/records.hpp"
#include "platform/resident_memory.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;

// `expected` is either the record's fields as JSON (an object) or the reader's error text (a string).
struct Case {
  // Has to be valid JSON text: it is parsed before the reader sees it, and a parse error would
  // throw out of the test instead of reaching the table's comparison.
  const char* input;
  // The JSON type picks the branch in `check`. A braced list of pairs that start with strings
  // becomes an object, while a lone string stays a string and means failure. Empty lists are
  // spelled `Json::array()` to make the type explicit.
  Json expected;
};

// `R` is deduced from the reader passed in, which in turn selects the `record_json` overload. A
// failed ASSERT returns from this function only: the rest of that table is skipped, but a later
// `check` call in the same test still runs.
template <class R>
void check(base::Result<R> (*reader)(const Json&), std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // Parsing into this Json type sorts object members by key, so the order in which an input
    // spells them is gone before the reader starts.
    base::Result<R> r = reader(Json::parse(c.input));
    if (c.expected.is_string()) {
      // The streamed message is evaluated only if the assertion fails, which is when the result
      // does hold a value. The success branch uses `error()` in its message the same way.
      ASSERT_FALSE(r.ok()) << c.input << " read as " << record_json(r.value()).dump();
      EXPECT_EQ(r.error(), c.expected.get<std::string>()) << c.input;
    } else {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
      EXPECT_EQ(record_json(r.value()), c.expected) << c.input;
    }
  }
}

// Unknown keys such as `timeoutMs` or `Method` are ignored, and null in an optional field counts
// as absent, while 0, false and "" are kept. A negative timeout is an invalid value, but 1.0 is an
// invalid type even though it is whole. In array form trailing optional fields may be left off:
// two elements are enough, one is not. Elements are read before surplus ones are counted, so
// `[5,"/x",null,null,null,1]` reports the 5 and not the length 6.
TEST(Records, HttpReq) {
  check(parse_http_req, {
      {R"({"method":"GET","path":"/api/memo/list"})", {{"method", "GET"}, {"path", "/api/memo/list"}}},
      {R"({})", "missing field `method`"},
      {R"({"method":"GET"})", "missing field `path`"},
      // Members are looked at in byte order of their keys: "json" < "method" < "path" < "token".
      {R"({"token":true,"method":5})", "invalid type: integer `5`, expected a string"},
      {R"({"method":5,"json":5})", "invalid type: integer `5`, expected a string"},
      {R"({"path":"/x","method":"GET","token":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"method":"GET","path":"/x","timeoutMs":5,"Method":1})", {{"method", "GET"}, {"path", "/x"}}},
      {R"({"method":"GET","path":"/x","timeout_ms":0})", {{"method", "GET"}, {"path", "/x"}, {"timeout_ms", 0}}},
      {R"({"method":"GET","path":"/x","timeout_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"method":"GET","path":"/x","timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"method":"GET","path":"/x","timeout_ms":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"method":"GET","path":"/x","timeout_ms":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"method":"GET","path":"/x","timeout_ms":null,"json":null,"token":null})", {{"method", "GET"}, {"path", "/x"}}},
      {R"({"method":"GET","path":"/x","timeout_ms":18446744073709551615})",
       {{"method", "GET"}, {"path", "/x"}, {"timeout_ms", std::numeric_limits<std::uint64_t>::max()}}},
      {R"({"method":"POST","path":"/x","json":false,"token":""})",
       {{"method", "POST"}, {"path", "/x"}, {"json", false}, {"token", ""}}},
      {R"({"method":"","path":"","json":{"b":[1,{"c":null}]}})",
       {{"method", ""}, {"path", ""}, {"json", {{"b", {1, {{"c", nullptr}}}}}}}},
      {R"({"method":null,"path":"/x"})", "invalid type: null, expected a string"},
      {R"(["GET","/x"])", {{"method", "GET"}, {"path", "/x"}}},
      {R"(["GET","/x",{"a":1},"t",9])", {{"method", "GET"}, {"path", "/x"}, {"json", {{"a", 1}}}, {"token", "t"}, {"timeout_ms", 9}}},
      {R"(["GET","/x",null,null,null])", {{"method", "GET"}, {"path", "/x"}}},
      {R"([])", "invalid length 0, expected struct HttpReq with 5 elements"},
      {R"(["GET"])", "invalid length 1, expected struct HttpReq with 5 elements"},
      {R"(["GET","/x",null,null,null,1])", "invalid length 6, expected fewer elements in array"},
      {R"([5,"/x",null,null,null,1])", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct HttpReq"},
      {R"(3)", "invalid type: integer `3`, expected struct HttpReq"},
      {R"(true)", "invalid type: boolean `true`, expected struct HttpReq"},
      {R"(null)", "invalid type: null, expected struct HttpReq"},
  });
}

// Bytes are read in order and the first bad one is reported: `[1,300,-1]` names 300. Only `buf` is
// required. In array form it comes after the optional `id`, so `[]` passes position 0 as absent
// and fails at position 1, which gives "invalid length 1". `[1]` fails sooner, on the type of
// `id`.
TEST(Records, UploadReqAndByteArrays) {
  check(parse_upload_req, {
      {R"({"buf":[]})", {{"buf", Json::array()}}},
      {R"({"buf":[0,1,255],"id":"7","filename":"a.png","type":"image","token":"t","path":"/p","mode":"m"})",
       {{"buf", {0, 1, 255}}, {"id", "7"}, {"filename", "a.png"}, {"type", "image"}, {"token", "t"}, {"path", "/p"}, {"mode", "m"}}},
      {R"({"buf":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"buf":[-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"buf":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"buf":["1"]})", "invalid type: string \"1\", expected u8"},
      {R"({"buf":[null]})", "invalid type: null, expected u8"},
      {R"({"buf":[true]})", "invalid type: boolean `true`, expected u8"},
      {R"({"buf":[[1]]})", "invalid type: sequence, expected u8"},
      {R"({"buf":[1,300,-1]})", "invalid value: integer `300`, expected u8"},
      {R"({"buf":null})", "invalid type: null, expected a sequence"},
      {R"({"buf":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":12,"buf":[]})", "invalid type: integer `12`, expected a string"},
      {R"({"id":12,"buf":[256]})", "invalid value: integer `256`, expected u8"},  // "buf" < "id"
      {R"({"id":"1"})", "missing field `buf`"},
      {R"({"buf":[],"filename":""})", {{"buf", Json::array()}, {"filename", ""}}},
      // The first required field is `buf` at position 1.
      {R"([])", "invalid length 1, expected struct UploadReq with 7 elements"},
      {R"([null])", "invalid length 1, expected struct UploadReq with 7 elements"},
      {R"([null,[9]])", {{"buf", {9}}}},
      {R"([null,[9],null,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
  });
}

TEST(Records, DownloadAndSaveOpenReq) {
  // Only `aid` is required, so a one-element array is complete, and a third element is one too
  // many.
  check(parse_download_req, {
      {R"({"aid":"a1"})", {{"aid", "a1"}}},
      {R"({"aid":"a1","token":"t"})", {{"aid", "a1"}, {"token", "t"}}},
      {R"({"aid":12})", "invalid type: integer `12`, expected a string"},
      {R"({"token":"t"})", "missing field `aid`"},
      {R"(["a1"])", {{"aid", "a1"}}},
      {R"([])", "invalid length 0, expected struct DownloadReq with 2 elements"},
      {R"(["a","t","x"])", "invalid length 3, expected fewer elements in array"},
      {R"("a1")", "invalid type: string \"a1\", expected struct DownloadReq"},
  });
  // `buf` and `name` are both required and come first, so the length in the error is the position
  // of the first one absent: 0 for `[]`, 1 for `[[1]]`. `mime` may be null, missing or cut off the
  // end.
  check(parse_save_open_req, {
      {R"({"buf":[1],"name":"a.txt","mime":null})", {{"buf", {1}}, {"name", "a.txt"}}},
      {R"({"buf":[],"name":"","mime":"text/plain"})", {{"buf", Json::array()}, {"name", ""}, {"mime", "text/plain"}}},
      {R"({"name":"a"})", "missing field `buf`"},
      {R"({"buf":[]})", "missing field `name`"},
      {R"([])", "invalid length 0, expected struct SaveOpenReq with 3 elements"},
      {R"([[1]])", "invalid length 1, expected struct SaveOpenReq with 3 elements"},
      {R"([[1],"a"])", {{"buf", {1}}, {"name", "a"}}},
      {R"([[1],"a",null,null])", "invalid length 4, expected fewer elements in array"},
  });
}

TEST(Records, NotifyAutoLaunchAndExportReq) {
  // With both fields optional, an empty object and an empty array both read as an empty record. A
  // bare null is still refused, since the record itself is not optional.
  check(parse_notify_req, {
      {R"({})", Json::object()},
      {R"([])", Json::object()},
      {R"({"title":"","body":"到点了"})", {{"title", ""}, {"body", "到点了"}}},
      {R"(["t"])", {{"title", "t"}}},
      {R"(["t","b","x"])", "invalid length 3, expected fewer elements in array"},
      {R"({"body":1})", "invalid type: integer `1`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct NotifyReq"},
      {R"(null)", "invalid type: null, expected struct NotifyReq"},
  });
  // A missing `on` reads as false, yet an explicit null is an error: the field has a default but
  // is not optional. The number 1 is not taken for true.
  check(parse_auto_launch_req, {
      {R"({})", {{"on", false}}},
      {R"({"on":true,"off":1})", {{"on", true}}},
      {R"({"on":null})", "invalid type: null, expected a boolean"},
      {R"({"on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([])", {{"on", false}}},
      {R"([true])", {{"on", true}}},
      {R"([true,false])", "invalid length 2, expected fewer elements in array"},
      {R"("on")", "invalid type: string \"on\", expected struct AutoLaunchReq"},
  });
  // Rows are passed through unchecked, null entries included, but `rows` itself must be an array.
  // When several fields are missing the first in field order is named: `{"name":"n"}` lacks both
  // `kind` and `rows` and reports `kind`.
  check(parse_export_req, {
      {R"({"kind":"txt","rows":[],"name":"待办"})", {{"kind", "txt"}, {"rows", Json::array()}, {"name", "待办"}}},
      {R"({"kind":"txt","rows":[null,{"content":"a"}],"name":"n"})",
       {{"kind", "txt"}, {"rows", {nullptr, {{"content", "a"}}}}, {"name", "n"}}},
      {R"({"kind":"txt","rows":null,"name":"n"})", "invalid type: null, expected a sequence"},
      {R"({"kind":"txt","rows":[]})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `kind`"},
      {R"({"name":"n","kind":"txt"})", "missing field `rows`"},
      {R"(["txt",[]])", "invalid length 2, expected struct ExportReq with 3 elements"},
      {R"([])", "invalid length 0, expected struct ExportReq with 3 elements"},
      {R"(["txt",[],"n"])", {{"kind", "txt"}, {"rows", Json::array()}, {"name", "n"}}},
      {R"(["txt",[],"n",1])", "invalid length 4, expected fewer elements in array"},
  });
}

// The readers' errors contain these same texts after "expected", so a changed description also
// breaks the reader tables above.
TEST(Records, DescriptionTexts) {
  const std::pair<ReqKind, const char*> cases[] = {
      {ReqKind::Http, "struct HttpReq"},         {ReqKind::Upload, "struct UploadReq"},
      {ReqKind::Download, "struct DownloadReq"}, {ReqKind::SaveOpen, "struct SaveOpenReq"},
      {ReqKind::Notify, "struct NotifyReq"},     {ReqKind::AutoLaunch, "struct AutoLaunchReq"},
      {ReqKind::Export, "struct ExportReq"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(describe_req_struct(kind), text);
}

// Covers default and filled answers. Every member is written even when empty, so a failed download
// still carries `"mime":""` and `"buf":[]`.
TEST(Records, WritersKeepTheirKeyOrder) {
  DownloadResp failed;
  failed.msg = "网络错误：timeout";
  DownloadResp got{true, "image/png", {0, 7, 255}, ""};
  ExportResp canceled;
  canceled.canceled = true;
  ExportResp exported{true, false, "/home/u/待办.txt", 2, ""};
  SaveOpenResp saved{false, "", "a\"b\\c\nd\x01/e"};
  // 0xFF can never occur in UTF-8. The expected text has the replacement character U+FFFD in its
  // place, bytes EF BF BD, where the JSON library's default dump would throw.
  SaveOpenResp bad_utf8{false, "/tmp/\xFF.txt", ""};

  // Returns the text with spare capacity for the wrapping. The parameter is moved out on return,
  // so the reserved memory goes along with it.
  auto with_room = [](std::string text) {
    text.reserve(text.size() + platform::kEnvelopeRoom);
    return text;
  };
  // The writers run while this array is built, and each pair owns its output. The HTTP rows pass
  // text with and without reserved room, since both must give the same form of envelope.
  const std::pair<std::string, const char*> cases[] = {
      {serialize_download_resp(failed), R"({"ok":false,"mime":"","buf":[],"msg":"网络错误：timeout"})"},
      {serialize_download_resp(got), R"({"ok":true,"mime":"image/png","buf":[0,7,255],"msg":""})"},
      {serialize_export_resp(canceled), R"({"ok":false,"canceled":true,"path":"","count":0,"msg":""})"},
      {serialize_export_resp(exported), R"({"ok":true,"canceled":false,"path":"/home/u/待办.txt","count":2,"msg":""})"},
      {serialize_save_open_resp(saved), R"({"ok":false,"path":"","msg":"a\"b\\c\nd\u0001/e"})"},
      {serialize_save_open_resp(bad_utf8), "{\"ok\":false,\"path\":\"/tmp/\xEF\xBF\xBD.txt\",\"msg\":\"\"}"},
      // The answer's text goes out as it stands, its members in the service's order.
      {serialize_http_resp({200, R"({"b":1,"a":{"d":1,"c":2},"l":[{"z":0,"y":1.5}]})"}),
       R"({"status":200,"data":{"b":1,"a":{"d":1,"c":2},"l":[{"z":0,"y":1.5}]}})"},
      {serialize_http_resp({0, R"({"msg":"网络错误","ok":false})"}), R"({"status":0,"data":{"msg":"网络错误","ok":false}})"},
      {serialize_http_resp({65535, "null"}), R"({"status":65535,"data":null})"},
      // The same in the memory the text came in, when it has room for the envelope.
      {serialize_http_resp({200, with_room(R"({"b":[1,"待办"]})")}), R"({"status":200,"data":{"b":[1,"待办"]}})"},
      {serialize_http_resp({404, with_room("[]")}), R"({"status":404,"data":[]})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
  // A long answer is not copied into new memory for its envelope.
  std::string text = with_room(std::string(300'000, ' ') + "1");
  // Taken before the move. At 300,001 bytes the text is too long for storage inside the string
  // object, so its characters sit in a heap block that a move hands over without changing the
  // address.
  const char* memory = text.data();
  const std::string enveloped = serialize_http_resp({200, std::move(text)});
  // An equal start address means the opening of the envelope was put in front within the same
  // block, with the text shifted along. The casts make a failure print two addresses; as `const
  // char*` they would be printed as text.
  EXPECT_EQ(static_cast<const void*>(enveloped.data()), static_cast<const void*>(memory));
}

}  // namespace
}  // namespace tq
