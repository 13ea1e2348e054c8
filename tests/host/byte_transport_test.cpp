// Byte arrays on the page channel: the base64 encoding and text messages with arrays in base64, the
// sealed memory files of the byte channel and who may send through it, placeholders decoded into binary
// values, answers with bytes for each kind of sink, and the readers and command calls that must see
// a binary value exactly as the array it stands for.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>

#include <string>
#include <vector>

#include "answers.hpp"
#include "fake_app.hpp"
#include "framework/app.hpp"
#include "framework/base64.hpp"
#include "framework/byte_channel.hpp"
#include "platform/resident_memory.hpp"
#include "main/commands/dispatch.hpp"
#include "main/records/records.hpp"
#include "platform/private_files.hpp"
#include "platform/sealed_memory.hpp"
#include "binary_form.hpp"

namespace tq {
namespace {

using testing::Answers;
using testing::FakeApp;
using testing::TempHome;
using testing::with_binary;
using Json = nlohmann::json;

// Takes the characters only, without a terminating zero, so `bytes_of("")` is an array of no
// bytes.
fw::Bytes bytes_of(std::string_view s) { return fw::Bytes(s.begin(), s.end()); }

// The bytes of a binary value.
const fw::Bytes& bytes_in(const Json& v) { return v.get_binary(); }

// Each byte value once, in rising order, so a step that stops at a zero byte or mishandles values
// above 127 shows up. The counter is an `int` because an eight-bit one would wrap to 0 and never
// reach 256.
fw::Bytes all_byte_values() {
  fw::Bytes b;
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

TEST(Base64, EncodesAndDecodesTheStandardForm) {
  // The lengths 0 to 6 go twice through each remainder of a division by three, which decides
  // between no padding, `==` and `=`. The last two reach the alphabet's final characters: FB FF
  // splits into the six-bit groups 62, 63 and 60, which gives `+/8=`.
  const std::pair<fw::Bytes, const char*> vectors[] = {
      {bytes_of(""), ""},           {bytes_of("f"), "Zg=="},         {bytes_of("fo"), "Zm8="},
      {bytes_of("foo"), "Zm9v"},    {bytes_of("foob"), "Zm9vYg=="},  {bytes_of("fooba"), "Zm9vYmE="},
      {bytes_of("foobar"), "Zm9vYmFy"}, {{0xFF, 0xFE, 0x00}, "//4A"}, {{0xFB, 0xFF}, "+/8="},
  };
  for (const auto& [bytes, encoded] : vectors) {
    EXPECT_EQ(fw::base64_encode(bytes), encoded);
    EXPECT_EQ(fw::base64_decode(encoded), bytes) << encoded;
  }
  // 256 bytes are 85 groups of three and one byte over, so the round trip also ends in padding.
  const fw::Bytes all = all_byte_values();
  EXPECT_EQ(fw::base64_decode(fw::base64_encode(all)), all);
}

TEST(Base64, RefusesAnythingElse) {
  // Missing, surplus or misplaced padding, text after padding, white space, the URL alphabet's `-`
  // and `_`, and bytes outside ASCII are all refused. `Zh==` and `Zm9=` have the right shape but
  // leave bits set that belong to no byte: `h` is 33, binary 100001, and its low four bits must be
  // zero. Accepting them would give one array several encodings.
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n", " Zm9v", "Zm9-",
                          "Zm9_", "Zh==", "Zm9=", "Zm\xC3\xA9"}) {
    EXPECT_EQ(fw::base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(Placeholders, BecomeTheBinaryValuesOfTheirArrays) {
  // The number in a placeholder picks the array by its place in the list, not by the order of
  // appearance: `buf` asks for 1 and gets `xyz`, though it comes first in the text.
  const std::string text =
      R"({"cmd":"upload","args":{"req":{"buf":{"__tq_bytes":1},"rest":[{"__tq_bytes":0},{"__tq_bytes":2,"x":1}]}}})";
  // The third array stays without a placeholder, since the object with the extra `x` does not
  // count as one. The call is still accepted, so an array nobody refers to is no error.
  base::Result<fw::DecodedCall> call = fw::decode_invocation(text, {bytes_of("ab"), bytes_of("xyz"), {}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "upload");
  const Json& req = call->args["req"];
  ASSERT_TRUE(req["buf"].is_binary());
  EXPECT_EQ(bytes_in(req["buf"]), bytes_of("xyz"));
  ASSERT_TRUE(req["rest"][0].is_binary());
  EXPECT_EQ(bytes_in(req["rest"][0]), bytes_of("ab"));
  // An object with more members than the placeholder's one is an object.
  EXPECT_EQ(req["rest"][1], (Json{{"__tq_bytes", 2}, {"x", 1}}));

  // A text message has no byte arrays: an object that looks like a placeholder stays as it is.
  call = fw::decode_invocation(R"({"cmd":"x","args":{"a":{"__tq_bytes":0}}})");
  ASSERT_TRUE(call);
  // Without a list of arrays the same kind of object that was replaced above is plain data, even
  // with an index as ordinary as 0.
  EXPECT_EQ(call->args, (Json{{"a", {{"__tq_bytes", 0}}}}));

  // An index must be a whole number, not negative, within the list, and used by one placeholder
  // only. The last text lacks its closing brace and so fails as JSON, with the same error code as
  // the others.
  for (const char* bad : {
           R"({"cmd":"x","args":{"a":{"__tq_bytes":1}}})",                           // no such array
           R"({"cmd":"x","args":{"a":{"__tq_bytes":0},"b":{"__tq_bytes":0}}})",     // used twice
           R"({"cmd":"x","args":{"a":{"__tq_bytes":-1}}})",
           R"({"cmd":"x","args":{"a":{"__tq_bytes":0.5}}})",
           R"({"cmd":"x","args":{"a":{"__tq_bytes":"0"}}})",
           R"({"cmd":"x","args":{"__tq_bytes":0}})",                                // arguments that are bytes
           R"({"cmd":"x","args":{"a":1})",
       }) {
    // One array is supplied, so 0 is the only index that could be valid here.
    base::Result<fw::DecodedCall> refused = fw::decode_invocation(bad, {bytes_of("a")});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error_code(), base::ErrorCode::invalid_input) << bad;
  }
}

TEST(TextCalls, CarryTheirArraysInBase64WhereThereIsNoByteChannel) {
  const std::string text = R"({"cmd":"save_and_open","args":{"req":{"buf":{"__tq_bytes":0},"name":"名.bin"}}})";
  // The message is a JSON array: first the call's own JSON as a quoted string, then each byte
  // array in base64. Placeholder 0 therefore means the second element of the message.
  const std::string message = Json::array({text, fw::base64_encode(all_byte_values())}).dump();
  // The outer form alone tells the two kinds apart here. A placeholder inside a plain call does
  // not make it a message that brings bytes.
  EXPECT_TRUE(fw::brings_bytes(message));
  EXPECT_FALSE(fw::brings_bytes(text));
  base::Result<fw::DecodedCall> call = fw::decode_text_call(message);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "save_and_open");
  EXPECT_EQ(bytes_in(call->args["req"]["buf"]), all_byte_values());
  EXPECT_EQ(call->args["req"]["name"], "名.bin");

  const std::string small = R"({"cmd":"x","args":{}})";
  // Asks for array 1. The message built from it below carries a single array, whose index is 0.
  const std::string second = R"({"cmd":"x","args":{"b":{"__tq_bytes":1}}})";
  for (const std::string& bad : {
           std::string("[]"),
           std::string("[") + Json(small).dump() + ",1]",       // an array that is not text
           Json::array({small, "not base64!"}).dump(),
           Json::array({second, "AQID"}).dump(),               // a placeholder with no array
           Json::array({"hello"}).dump(),                      // a text that is not a call
           std::string("[") + Json(small).dump(),              // not JSON
       }) {
    // Whichever layer fails, the outer JSON, the base64, the call's text or a placeholder, the
    // caller gets one and the same error text.
    base::Result<fw::DecodedCall> refused = fw::decode_text_call(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "invalid command message") << bad;
  }
  // The array form with no byte arrays after the text is valid, and so is a plain call without the
  // outer array. The decoder takes both.
  EXPECT_TRUE(fw::decode_text_call(Json::array({small}).dump()));
  EXPECT_TRUE(fw::decode_text_call(small));
}

TEST(Responder, AnswersWithBytesReachEachSinkInItsForm) {
  const DownloadResp resp{true, "text/plain", all_byte_values(), "完"};
  // Given a placeholder, the writer puts it where the numbers of `buf` would go and leaves the
  // rest of the record as it is. The bytes then travel beside the text.
  const std::string text = serialize_download_resp(resp, fw::bytes_placeholder(0));
  EXPECT_EQ(text, R"({"ok":true,"mime":"text/plain","buf":{"__tq_bytes":0},"msg":"完"})");

  std::vector<fw::Reply> replies;
  auto reply = fw::Responder::over_reply([&](fw::Reply r) { replies.push_back(std::move(r)); });
  // The bytes at position 0 of this list belong to placeholder 0 in the text.
  reply->resolve_json_text(text, {resp.buf});
  // A responder answers once. This second answer must be dropped, which the count of one reply
  // below confirms.
  reply->reject("late");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "{\"v\":" + text + "}");
  ASSERT_EQ(replies[0].bytes.size(), 1u);
  EXPECT_EQ(replies[0].bytes[0], resp.buf);

  // A text with room to spare takes its envelope in place; one without is copied; both read the same.
  for (std::string answer : {platform::resident_join({text}), std::string(text)}) {
    answer.shrink_to_fit();
    // The round without room comes first, because the reserve in the second round would otherwise
    // leave spare capacity for both. The same `answer` serves both rounds, so the first must leave
    // its contents unchanged.
    for (bool room : {false, true}) {
      if (room) answer.reserve(answer.size() + platform::kEnvelopeRoom);
      std::string got;
      // The sink is called before this statement ends, so `got` can be checked right after it.
      fw::Responder::over_reply([&](fw::Reply r) { got = std::move(r.text); })->resolve_json_text(answer, {});
      EXPECT_EQ(got, "{\"v\":" + text + "}");
    }
  }

  // A text sink gets the writer's own text, with the bytes as an array of numbers.
  std::string written;
  // The placeholder in the text is replaced by the array's numbers. The result is compared as text
  // with what the writer produces without a placeholder, so spacing and member order must agree
  // too.
  fw::Responder::over_text([&](std::string t) { written = std::move(t); })->resolve_json_text(text, {resp.buf});
  EXPECT_EQ(written, "{\"v\":" + serialize_download_resp(resp) + "}");
  // An array of no bytes still has its placeholder and its entry in the list. It must come out as
  // the writer's own form of an empty array, not as a leftover placeholder.
  const DownloadResp empty{false, "", {}, "网络错误"};
  fw::Responder::over_text([&](std::string t) { written = std::move(t); })
      ->resolve_json_text(serialize_download_resp(empty, fw::bytes_placeholder(0)), {{}});
  EXPECT_EQ(written, "{\"v\":" + serialize_download_resp(empty) + "}");

  Answers answers;
  answers.responder()->resolve_json_text(text, {resp.buf});
  // Compared as parsed JSON, so here only the values count and not their spelling.
  EXPECT_EQ(answers.now(), (std::vector<Json>{{{"v", Json::parse(serialize_download_resp(resp))}}}));

  // Answers without bytes reach a reply sink as text alone.
  replies.clear();
  // A failure is wrapped in `e` and a result in `v`, and neither brings an entry in `bytes`.
  fw::Responder::over_reply([&](fw::Reply r) { replies.push_back(std::move(r)); })->reject("没有");
  fw::Responder::over_reply([&](fw::Reply r) { replies.push_back(std::move(r)); })->resolve(Json{1, 2});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].text, R"({"e":"没有"})");
  EXPECT_EQ(replies[1].text, R"({"v":[1,2]})");
  EXPECT_TRUE(replies[0].bytes.empty() && replies[1].bytes.empty());
}

TEST(Records, ReadBinaryValuesAsTheArraysTheyStandFor) {
  // Each reader, given a value and the same value with its byte arrays as binary values, gives the
  // same record or the same error text.
  auto same = [](auto reader, const char* text) {
    const Json plain = Json::parse(text);
    const Json binary = with_binary(plain);
    // Guards the test itself: if nothing was turned into a binary value, both readers would get
    // equal input and the comparison would prove nothing. A failed ASSERT leaves only this lambda,
    // so the remaining texts are still tried.
    ASSERT_NE(plain, binary) << text;
    auto a = reader(plain);
    auto b = reader(binary);
    // Must hold before the next lines, which take a value or an error from both results on the
    // strength of `a` alone.
    ASSERT_EQ(a.ok(), b.ok()) << text;
    if (a.ok()) {
      EXPECT_EQ(record_json(a.value()), record_json(b.value())) << text;
    } else {
      EXPECT_EQ(a.error(), b.error()) << text;
    }
  };
  // Requests come as an object with names or as an array by position, and the byte arrays stand
  // both where JSON is welcome and where a string or number belongs. In the misplaced cases the
  // error must describe an array, with no trace of the binary form.
  for (const char* t : {
           R"({"method":"POST","path":"/x","json":{"a":[1,2,3],"b":[[4,5],[]],"c":"d"}})",
           R"({"method":[1,2],"path":"/x"})",
           R"(["GET","/x",[255,0]])",
           R"([1,2,3])",
           R"([])",
           R"({"method":"GET","path":"/x","timeout_ms":[5]})",
           R"({"method":"GET","path":"/x","token":[]})",
       }) {
    same(parse_http_req, t);
  }
  // `[5,6]` is itself a list of byte values, so the whole request becomes one binary value. In
  // `[[1],[2]]` only the elements do, and in `{"buf":[[1],2]}` only the inner array does.
  const char* const uploads[] = {
      R"({"buf":[0,1,255]})",
      R"({"buf":[]})",
      R"({"id":"1","buf":[1,2],"filename":[3]})",
      R"([null,[7,8,9],"f"])",
      R"({"buf":[1,2],"mode":[0]})",
      R"([[1],[2]])",
      R"([5,6])",
      R"({"buf":[[1],2]})",
      R"({"id":"1","buf":[4,5,6],"filename":"f","type":"file"})",
  };
  for (const char* t : uploads) {
    same(parse_upload_req, t);
    // Taken rather than read: the same record or error, and a binary buffer's own bytes in the record.
    const Json binary = with_binary(Json::parse(t));
    // A second copy, because taking empties its argument while `binary` is still needed for the
    // reading side.
    Json given = binary;
    const Json* buf = nullptr;
    // Finds the buffer in either form of the request: under its name in an object, or as the
    // second element of an array.
    if (given.is_object() && given.contains("buf")) buf = &given["buf"];
    if (given.is_array() && given.size() > 1) buf = &given[1];
    // The address is noted before the move. It stays null for a buffer that is not binary, or is
    // empty, as the storage of an empty array says nothing about copying.
    const std::uint8_t* bytes = buf && buf->is_binary() && !buf->get_binary().empty() ? buf->get_binary().data() : nullptr;
    auto read = parse_upload_req(binary);
    // `buf` points into `given` and must not be used from here on; only the noted address `bytes`
    // is still good.
    auto taken = take_upload_req(std::move(given));
    ASSERT_EQ(read.ok(), taken.ok()) << t;
    if (!read.ok()) {
      EXPECT_EQ(read.error(), taken.error()) << t;
      // A refused request has no record to compare, and the next texts still have to be tried.
      continue;
    }
    EXPECT_EQ(record_json(read.value()), record_json(taken.value())) << t;
    if (bytes) {
      // Moving a vector hands over its storage, so an unchanged address shows that the record owns
      // the very bytes that came with the call.
      EXPECT_EQ(taken.value().buf.data(), bytes) << t << ": the bytes were copied";
    }
  }
  // The remaining readers, with arrays at the top, in a member and nested inside other arrays.
  // Each text must contain at least one array of byte values, or `same` fails.
  same(parse_download_req, R"({"aid":[1]})");
  same(parse_save_open_req, R"({"buf":[9,9],"name":"n"})");
  same(parse_save_open_req, R"([[1,2],"n",[3]])");
  same(parse_save_open_req, R"([[[98]]])");
  same(parse_notify_req, R"({"title":[1]})");
  same(parse_auto_launch_req, R"({"on":[1]})");
  same(parse_auto_launch_req, R"([[1]])");
  same(parse_export_req, R"({"kind":"csv","rows":[1,2,3],"name":"x"})");
  // The rows here are not one byte array but hold two at different depths, `[1,2]` as a row and
  // `[3]` inside an object.
  same(parse_export_req, R"({"kind":"csv","rows":[[1,2],{"a":[3]}],"name":"x"})");
}

TEST(CommandCall, BinaryValuesReachOnlyTheRecordReadersAsTheyCame) {
  FakeApp app;
  // One byte array for each way a command can fetch an argument: nested in a value, as a value
  // itself, as a list of texts, and inside a record.
  const Json args{{"patch", {{"a", Json::binary({1, 2})}}},
                  {"user", Json::binary({3})},
                  {"ids", Json::binary({4})},
                  {"req", {{"buf", Json::binary({5, 6})}}}};
  Command probe{"probe", [](CommandCall& c) -> Answer {
                  UploadReq req = c.record("req", parse_upload_req);
                  // `patch` is asked for twice to show that reading an argument does not use it
                  // up. An argument that was not sent comes as null.
                  return Json{c.value("patch"), c.value("patch"), c.value_or_none("user"), c.value_or_none("none"),
                              req.buf};
                }};
  Answers answers;
  fw::Invocation inv{"probe", args, "main", answers.responder()};
  run_command(app, probe, inv);
  // Each byte array, however it was fetched, appears as a plain list of numbers, in the order in
  // which the command put them.
  EXPECT_EQ(answers.now(), (std::vector<Json>{{{"v", {{{"a", {1, 2}}}, {{"a", {1, 2}}}, {3}, nullptr, {5, 6}}}}}));

  // A list of texts cannot be made from bytes. The error names the integer 4, the first element of
  // `ids`, as it would for an ordinary array.
  Command texts{"texts", [](CommandCall& c) -> Answer { return Json(c.texts("ids")); }};
  Answers refused;
  fw::Invocation inv2{"texts", args, "main", refused.responder()};
  run_command(app, texts, inv2);
  EXPECT_EQ(refused.now(),
            (std::vector<Json>{{{"e", "invalid args `ids` for command `texts`: invalid type: integer `4`, expected a string"}}}));
}

TEST(CommandCall, TheProxyRowsTakeBinaryBuffersLikeArrays) {
  // Requests the proxies refuse before sending, so no service is needed.
  TempHome home;
  FakeApp app;
  // Runs one call through the real command table with a responder of its own and returns the
  // answers it got, so that two calls can be compared whole.
  auto call = [&](const std::string& cmd, Json args) {
    Answers answers;
    fw::Invocation inv{cmd, std::move(args), "main", answers.responder()};
    EXPECT_TRUE(dispatch_command(app, inv));
    // Gives up this call's own hold on the responder before waiting, so that while it waits only
    // whoever took the responder over can still have it.
    inv.responder.reset();
    return answers.wait();
  };
  const Json req{{"buf", {1, 2, 3}}, {"path", "x"}, {"filename", "f"}};
  // The two forms are compared with each other and not with a fixed text: whatever an array leads
  // to, the binary value must lead to the same.
  EXPECT_EQ(call("upload", {{"req", with_binary(req)}}), call("upload", {{"req", req}}));
  // A number stands where the file name belongs, so the equality is also checked for a request
  // with a member of the wrong type.
  const Json bad{{"buf", {1, 2, 3}}, {"path", "x"}, {"filename", 7}};
  EXPECT_EQ(call("upload", {{"req", with_binary(bad)}}), call("upload", {{"req", bad}}));
}

TEST(CommandCall, ACallWhoseBytesWereRefusedAnswersItsFailureFormWithoutRunning) {
  // The bytes were never read: their placeholders stand where they were. Nothing is written or sent.
  TempHome home;
  FakeApp app;
  const std::string over = "数据大于 256 MiB";
  const Json placeholder = {{"__tq_bytes", 0}};
  // `answer` is the whole answer with its envelope, so a case also fixes whether the command
  // resolves with `v` or rejects with `e`.
  struct Case {
    const char* cmd;
    Json args;
    Json answer;
  };
  // Each command reports the refusal in the shape its callers already handle: status 0 with `ok`
  // false for the requests, the empty fields of its record for the others, and a plain rejection
  // for `set_settings`, whose result has no such fields.
  const Case cases[] = {
      {"http", {{"req", {{"method", "POST"}, {"path", "/api/memo"}, {"json", {{"ids", placeholder}}}}}},
       {{"v", {{"status", 0}, {"data", {{"ok", false}, {"msg", "请求失败：" + over}}}}}}},
      {"upload", {{"req", {{"buf", placeholder}, {"id", "2"}}}},
       {{"v", {{"status", 0}, {"data", {{"ok", false}, {"msg", "上传失败：文件大于 256 MiB"}}}}}}},
      {"download", {{"req", {{"aid", "1"}, {"token", placeholder}}}},
       {{"v", {{"ok", false}, {"mime", ""}, {"buf", Json::array()}, {"msg", "下载失败：" + over}}}}},
      {"save_and_open", {{"req", {{"buf", placeholder}, {"name", "a.pdf"}}}},
       {{"v", {{"ok", false}, {"path", ""}, {"msg", "保存失败：" + over}}}}},
      {"export_memos", {{"req", {{"kind", "txt"}, {"rows", placeholder}}}},
       {{"v", {{"ok", false}, {"canceled", false}, {"path", ""}, {"count", 0}, {"msg", "导出失败：" + over}}}}},
      {"set_settings", {{"patch", {{"ids", placeholder}}}}, {{"e", "调用的" + over}}},
  };
  for (const Case& c : cases) {
    Answers answers;
    fw::Invocation inv{c.cmd, c.args, "main", answers.responder()};
    // Set by hand, as for a call whose arrays were turned away. It must be set before dispatch,
    // because the command would otherwise run with placeholders for its data.
    inv.bytes_refused = true;
    // The call still counts as dispatched: it was answered, though its command did not run.
    EXPECT_TRUE(dispatch_command(app, inv)) << c.cmd;
    inv.responder.reset();
    EXPECT_EQ(answers.wait(), std::vector<Json>{c.answer}) << c.cmd;
  }
  EXPECT_FALSE(std::filesystem::exists(home.data_dir())) << "no store was written";
}

TEST(ByteChannel, ACallsArraysAreReadOnlyFromOneFileOfTheirSizesWithinTheBound) {
  // `total` is the sum expected for an accepted call; no value means that the call must be
  // refused.
  struct Case {
    const char* what;
    std::vector<std::uint64_t> sizes;
    std::size_t descriptors;
    std::uint64_t bound;
    std::optional<std::size_t> total;
  };
  // The bound itself is allowed: 300 + 0 + 256 is 556 and passes, 300 + 257 is 557 and does not.
  // The largest 64-bit number plus 2 would wrap to 1, so the sum has to be checked before each
  // addition; checked afterwards it would look tiny and pass.
  const Case cases[] = {
      {"no arrays, no file", {}, 0, 100, 0},
      {"arrays in one file", {300, 0, 256}, 1, 556, 556},
      {"ten thousand arrays in one file", std::vector<std::uint64_t>(10000, 256), 1, UINT64_MAX, 2560000},
      {"a file with no arrays", {}, 1, 100, std::nullopt},
      {"arrays without their file", {300}, 0, 100000, std::nullopt},
      {"a descriptor per array", {300, 300}, 2, 100000, std::nullopt},
      {"one byte past the bound", {300, 257}, 1, 556, std::nullopt},
      {"sizes that wrap around", {UINT64_MAX, 2}, 1, UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    base::Result<std::size_t> total = fw::byte_channel::arrays_total(c.sizes, c.descriptors, c.bound);
    ASSERT_EQ(total.ok(), c.total.has_value()) << c.what << ": " << (total ? "" : total.error());
    if (c.total) {
      EXPECT_EQ(total.value(), *c.total) << c.what;
    }
  }
}

class AllowAll final : public fw::AccessControl {
 public:
  // Grants every builtin to every caller, so the call below reaches its handler and only the form
  // of its arguments is tested.
  bool allows_builtin(std::string_view, const fw::CallSite&) const override { return true; }
};

TEST(Channel, BuiltinsGetByteArraysAsArrays) {
  fw::RunContext ctx;
  ctx.access = std::make_shared<AllowAll>();
  // Sends its arguments straight back, which makes the answer show what a builtin is handed.
  ctx.builtins["plugin:event|emit"] = [](fw::App&, fw::Invocation& inv) { inv.responder->resolve(inv.args); };
  FakeApp app;
  Answers answers;
  fw::Invocation inv{"plugin:event|emit", {{"payload", {{"b", Json::binary({0, 255})}}}}, "main", answers.responder()};
  fw::route_invocation(app, ctx, nullptr, inv, true);
  EXPECT_EQ(answers.now(), (std::vector<Json>{{{"v", {{"payload", {{"b", {0, 255}}}}}}}}));
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

namespace sealed {

// A memory file named `name` with `size` bytes and `seals` added.
platform::UniqueFd memory_file(const std::string& name, std::size_t size, int seals) {
  // Without MFD_ALLOW_SEALING the kernel creates the file with further sealing already barred, and
  // adding seals below would fail.
  platform::UniqueFd fd(memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_GE(fd.get(), 0);
  // The size is set before the seals, since a file sealed against growing could no longer be given
  // one.
  EXPECT_EQ(ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  if (seals) {
    EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

}  // namespace sealed

TEST(SealedMemory, BytesSealedOnOneSideAreReadWholeOnTheOther) {
  const fw::Bytes bytes = all_byte_values();
  base::Result<platform::UniqueFd> fd = platform::seal_bytes("tq-test-whole", bytes.data(), bytes.size());
  ASSERT_TRUE(fd) << fd.error();
  // Sealed before it leaves: it can neither be written, nor grow, nor shrink.
  EXPECT_LT(write(fd->get(), "x", 1), 0);
  // The file holds 256 bytes, so a length of 1 tries the shrink seal and the 1000 after it the
  // grow seal.
  EXPECT_LT(ftruncate(fd->get(), 1), 0);
  EXPECT_LT(ftruncate(fd->get(), 1000), 0);
  fw::Bytes read(bytes.size());
  base::Status got = platform::read_sealed(fd->get(), read.size(), read.data());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read, bytes);
  // The reader's own memory, not a mapping of the file's.
  std::ifstream maps("/proc/self/maps");
  // The kernel lists a mapped memory file under its `memfd:` name, so a mapping left behind by the
  // read would show in one of these lines.
  std::string line;
  while (std::getline(maps, line)) EXPECT_EQ(line.find("memfd:tq-test-whole"), std::string::npos) << line;

  // With a size of 0 the pointer may be null on both sides, and the empty file still counts as
  // properly sealed.
  base::Result<platform::UniqueFd> empty = platform::seal_bytes("tq-test-empty", nullptr, 0);
  ASSERT_TRUE(empty);
  base::Status none = platform::read_sealed(empty->get(), 0, nullptr);
  EXPECT_TRUE(none) << none.error();
}

TEST(SealedMemory, PartsSealedInOneFileAreReadAtTheirOffsets) {
  const fw::Bytes first = all_byte_values(), second = bytes_of("xyz"), third(70000, 0xA5);
  // The sizes 256, 0, 3 and 70000 put the parts at the offsets 0, 256, 256 and 259. The empty part
  // takes no room and shares its offset with the next one.
  const std::span<const std::uint8_t> parts[] = {first, {}, second, third};
  base::Result<platform::UniqueFd> fd = platform::seal_parts("tq-test-parts", parts);
  ASSERT_TRUE(fd) << fd.error();
  const std::size_t total = first.size() + second.size() + third.size();
  ASSERT_TRUE(platform::check_sealed(fd->get(), total));
  // The seals are closed as well: nobody who receives the descriptor can add another.
  EXPECT_EQ(fcntl(fd->get(), F_GET_SEALS) & F_SEAL_SEAL, F_SEAL_SEAL);
  std::size_t offset = 0;
  for (const auto& part : parts) {
    fw::Bytes read(part.size());
    ASSERT_TRUE(platform::read_sealed_at(fd->get(), offset, read.size(), read.data()));
    // The form of `std::equal` with both ends also compares the lengths.
    EXPECT_TRUE(std::equal(read.begin(), read.end(), part.begin(), part.end())) << "at " << offset;
    offset += part.size();
  }
  // Read where they lie: the whole file, and its first part alone.
  for (std::size_t size : {total, first.size(), std::size_t{0}}) {
    // Unlike a full read, a view may ask for fewer bytes than the file has, down to none, and it
    // starts at the first byte.
    base::Result<platform::SealedView> view = platform::map_sealed(fd->get(), size);
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ(view->size(), size);
    const fw::Bytes all = [&] {
      fw::Bytes joined;
      for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
      return joined;
    }();
    EXPECT_TRUE(std::equal(view->data(), view->data() + size, all.begin())) << size << " bytes";
  }
}

TEST(SealedMemory, AFileWrittenPieceByPieceInAnyOrderIsSealedOnlyOnceEveryByteIsWrittenOnce) {
  fw::Bytes all(70000);
  // The product alone repeats every 256 bytes. The shifted term adds one every 512, so byte 0 is 0
  // and byte 512 is 1, and a piece written at a wrong offset is more likely to be noticed.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  const auto piece = [&](std::size_t at, std::size_t n) { return std::span<const std::uint8_t>(all.data() + at, n); };
  base::Result<platform::FileInWriting> file = platform::FileInWriting::create("tq-test-pieces", all.size());
  ASSERT_TRUE(file) << file.error();
  // The last piece first, then the first, then the one between, which meets both.
  ASSERT_TRUE(file->write_at(50000, piece(50000, 20000)));
  // Written now are the bytes 0 to 29999 and 50000 to 69999, with a gap from 30000 to 49999
  // between them.
  ASSERT_TRUE(file->write_at(0, piece(0, 30000)));
  // Whatever would reach past the end or cover a written byte is refused, and writes nothing.
  struct Refused {
    const char* what;
    std::size_t at, n;
  };
  // Each range misses by as little as possible where it can: 69999 + 2 is one byte past 70000, and
  // 29999 or 49999 with two bytes overlaps a written piece by a single byte. An offset past the
  // end is refused even with nothing to write.
  const Refused refused[] = {
      {"past the end", 69999, 2},
      {"at an offset past the end", 70001, 0},
      {"over the end of a written piece", 29999, 2},
      {"over the start of a written piece", 49999, 2},
      {"over a whole written piece", 20000, 40000},
      {"inside a written piece", 100, 10},
  };
  for (const auto& r : refused) {
    // A filler unlike the real data, so that a refused write that still touched a written piece
    // would spoil the comparison of the whole file at the end.
    const fw::Bytes other(r.n, 0xEE);
    base::Status got = file->write_at(r.at, other);
    EXPECT_FALSE(got) << r.what;
    EXPECT_EQ(got.error_code(), base::ErrorCode::invalid_input) << r.what;
  }
  // 30000 + 20000: the refused writes added nothing to the count.
  EXPECT_EQ(file->written(), 50000u);
  // Not yet whole: refused, and the file is gone with it.
  {
    base::Result<platform::FileInWriting> early = platform::FileInWriting::create("tq-test-early", 10);
    ASSERT_TRUE(early);
    // Nine of ten bytes, so exactly one is missing when the seal is asked for.
    ASSERT_TRUE(early->write_at(0, piece(0, 9)));
    EXPECT_FALSE(early->seal());
    // This is the very byte that was missing. It is refused all the same, because a failed seal
    // ends the writing for good.
    EXPECT_FALSE(early->write_at(9, piece(9, 1))) << "written after it was given up";
  }
  // Fills the gap exactly. Touching a written piece at either end is not an overlap.
  ASSERT_TRUE(file->write_at(30000, piece(30000, 20000)));
  EXPECT_EQ(file->written(), all.size());
  base::Result<platform::UniqueFd> fd = file->seal();
  ASSERT_TRUE(fd) << fd.error();
  ASSERT_TRUE(platform::check_sealed(fd->get(), all.size()));
  EXPECT_EQ(fcntl(fd->get(), F_GET_SEALS) & F_SEAL_SEAL, F_SEAL_SEAL);
  fw::Bytes read(all.size());
  ASSERT_TRUE(platform::read_sealed(fd->get(), read.size(), read.data()));
  EXPECT_EQ(read, all);
  EXPECT_FALSE(file->write_at(0, piece(0, 1))) << "written after it was sealed";
  // The descriptor went to the caller with the first seal, so there is nothing left to hand out a
  // second time.
  EXPECT_FALSE(file->seal()) << "sealed twice";
  // A file of no bytes is whole at once.
  base::Result<platform::FileInWriting> empty = platform::FileInWriting::create("tq-test-none", 0);
  ASSERT_TRUE(empty);
  // None of its zero bytes is missing, so no write has to come first.
  base::Result<platform::UniqueFd> none = empty->seal();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(platform::check_sealed(none->get(), 0));
}

TEST(SealedMemory, ADescriptorThatIsNotASealedMemoryFileOfTheStatedSizeIsRefusedUnread) {
  // The three seals a reader relies on: together they keep the size and the contents fixed while
  // the file is in use.
  const int all = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  platform::UniqueFd pipe_in(pipe_fds[0]), pipe_out(pipe_fds[1]);
  // Both the pipe and the file on disk really hold 256 bytes, so they are refused for what they
  // are and not for being too short.
  ASSERT_EQ(write(pipe_out.get(), std::string(256, 'x').data(), 256), 256);
  TempHome home;
  const std::string disk_path = (home.root() / "on-disk.bin").string();
  { std::ofstream(disk_path) << std::string(256, 'x'); }
  // The stream above is destroyed at the end of its statement, which writes its bytes out before
  // the file is opened here.
  platform::UniqueFd disk(open(disk_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct Case {
    const char* what;
    int fd;
    std::size_t stated;
  };
  // Each memory file holds 256 bytes of 'x'.
  auto filled = [](const char* name, int seals) {
    // Starts empty and unsealed and grows by the write. The seals come last, since a write or grow
    // seal would stop that write.
    platform::UniqueFd fd = sealed::memory_file(name, 0, 0);
    EXPECT_EQ(write(fd.get(), std::string(256, 'x').data(), 256), 256);
    if (seals) {
      EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
  };
  platform::UniqueFd unsealed = filled("tq-test-unsealed", 0);
  // This one and the next two each lack exactly one of the three seals, so every seal is shown to
  // be required by itself.
  platform::UniqueFd writable = filled("tq-test-writable", F_SEAL_SHRINK | F_SEAL_GROW);
  platform::UniqueFd growable = filled("tq-test-growable", F_SEAL_SHRINK | F_SEAL_WRITE);
  platform::UniqueFd shrinkable = filled("tq-test-shrinkable", F_SEAL_GROW | F_SEAL_WRITE);
  platform::UniqueFd sealed_file = filled("tq-test-sized", all);
  const Case cases[] = {
      {"a pipe", pipe_in.get(), 256},
      {"a file on disk", disk.get(), 256},
      {"an unsealed memory file", unsealed.get(), 256},
      {"one that can be written", writable.get(), 256},
      {"one that can grow", growable.get(), 256},
      {"one that can shrink", shrinkable.get(), 256},
      {"a sealed one of fewer bytes than stated", sealed_file.get(), 257},
      {"a sealed one of more bytes than stated", sealed_file.get(), 255},
      {"a closed descriptor", -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(platform::check_sealed(c.fd, c.stated)) << c.what;
    // Starts as zeros while the sources hold `x`, so a single byte read before the refusal would
    // lower the count of zeros below.
    fw::Bytes into(c.stated, 0);
    EXPECT_FALSE(platform::read_sealed(c.fd, c.stated, into.data())) << c.what;
    EXPECT_EQ(std::count(into.begin(), into.end(), 0), static_cast<std::ptrdiff_t>(c.stated)) << c.what << ": read into";
    // A view may be of the first bytes of a sealed file only.
    const bool first_bytes_of_sealed = c.fd == sealed_file.get() && c.stated <= 256;
    // The sealed file of 256 bytes may be viewed at a stated 255 but not at 257. All other
    // descriptors are refused a view as well.
    EXPECT_EQ(static_cast<bool>(platform::map_sealed(c.fd, c.stated)), first_bytes_of_sealed) << c.what << ": view";
    // A call's arrays are taken from a sealed file of exactly their total only.
    const std::uint64_t stated[] = {c.stated};
    // One descriptor and the largest possible bound leave only the file itself as a reason to
    // refuse. A stated 255, good enough for a view, fails here because the total must match
    // exactly.
    EXPECT_FALSE(fw::byte_channel::map_call_bytes(c.fd, stated, 1, UINT64_MAX)) << c.what << ": a call's arrays";
  }
  fw::Bytes into(256, 0);
  EXPECT_TRUE(platform::read_sealed(sealed_file.get(), 256, into.data())) << "the same file at its own size";
  EXPECT_EQ(into, fw::Bytes(256, 'x'));

  // The same file as a call's arrays: where they lie, each at its offset, when the message is whole.
  const std::uint64_t split[] = {100, 0, 156};
  // 100 + 0 + 156 is 256, which is both the size of the file and the bound, so the call just fits.
  base::Result<std::vector<fw::HeldBytes>> held = fw::byte_channel::map_call_bytes(sealed_file.get(), split, 1, 256);
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(held->size(), 3u);
  EXPECT_EQ(held->at(0).bytes.size(), 100u);
  // The empty array between them takes no room, so the third starts right after the first one's
  // 100 bytes.
  EXPECT_EQ(held->at(2).bytes.data(), held->at(0).bytes.data() + 100);
  EXPECT_EQ(std::string(held->at(2).bytes.begin(), held->at(2).bytes.end()), std::string(156, 'x'));
  // Each array shares in owning the mapping, so it stays in place as long as one of them is held.
  EXPECT_EQ(held->at(0).owner, held->at(2).owner) << "one mapping for the call";
  struct Refused {
    const char* what;
    std::size_t descriptors;
    std::uint64_t bound;
  };
  // Each case changes one condition of the call accepted above. The bound of 255 is one byte below
  // the total.
  for (const Refused& r : {Refused{"no descriptor", 0, 256}, Refused{"two descriptors", 2, 256},
                           Refused{"more than the bound", 1, 255}}) {
    EXPECT_FALSE(fw::byte_channel::map_call_bytes(sealed_file.get(), split, r.descriptors, r.bound)) << r.what;
  }
}

TEST(ByteChannel, OnlyOurExtensionsMessagesForOurOwnPageAreRead) {
  const fw::AppNames names = testing::fake_run_context().names;
  const std::string ours = names.origin() + "/index.html";
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    // The header holds what the message claims: its key, its page and the address of its document.
    // The fields after it are what the host knows for itself, and the two must agree.
    fw::byte_channel::CallHeader header;
    std::string extension_key;
    std::uint64_t view_page;
    std::string view_url;
    bool read;
  };
  // Two empty keys are equal and still must not pass, or a message would be read with no extension
  // loaded. The look-alike address begins with our whole origin, so comparing the beginning of the
  // text is not enough. In the last case the message is right and the view's own address decides.
  const Case cases[] = {
      {"ours", {key, 7, ours}, key, 7, ours, true},
      {"no key", {"", 7, ours}, key, 7, ours, false},
      {"another key", {key.substr(1) + "0", 7, ours}, key, 7, ours, false},
      {"no extension loaded", {"", 7, ours}, "", 7, ours, false},
      {"another page of the web process", {key, 8, ours}, key, 7, ours, false},
      {"a document of another origin", {key, 7, "http://127.0.0.1:9/x.html"}, key, 7, ours, false},
      {"a data: document", {key, 7, "data:text/html,x"}, key, 7, ours, false},
      {"a look-alike origin", {key, 7, names.origin() + ".example/x"}, key, 7, ours, false},
      {"a view showing another origin", {key, 7, ours}, key, 7, "http://127.0.0.1:9/x.html", false},
  };
  for (const auto& c : cases) {
    base::Status judged = fw::byte_channel::judge_call(c.header, c.extension_key, c.view_page, c.view_url, names);
    EXPECT_EQ(judged.ok(), c.read) << c.what << ": " << judged.error();
    if (!c.read) {
      // `rfind` from position 0 finds the text only at the very start, so this checks that each
      // refusal begins with the common prefix.
      EXPECT_EQ(judged.error().rfind(std::string(fw::byte_channel::kCallRefused), 0), 0u) << c.what;
    }
  }
}

TEST(ByteChannel, TheModuleFolderMayBeChangedByItsOwnerOnly) {
  TempHome home;
  const std::filesystem::path folder = home.root() / "web-process";
  std::filesystem::create_directory(folder);
  const std::filesystem::path module = folder / "module.so";
  { std::ofstream(module) << "x"; }
  // Set outright, because the mode that a new file or folder gets depends on the umask of the
  // process.
  for (const auto& path : {folder, module}) chmod(path.c_str(), 0755);
  EXPECT_TRUE(platform::check_owner_only(folder));
  EXPECT_TRUE(platform::check_owner_only(module));
  // 0775 lets the group write and 0757 everyone else, so each kind of foreign write access is
  // tried alone.
  for (mode_t loose : {0775, 0757}) {
    chmod(module.c_str(), loose);
    EXPECT_FALSE(platform::check_owner_only(module)) << std::oct << loose;
    chmod(folder.c_str(), loose);
    EXPECT_FALSE(platform::check_owner_only(folder)) << std::oct << loose;
    // Both go back to 0755, so the next round starts from modes that pass.
    for (const auto& path : {folder, module}) chmod(path.c_str(), 0755);
  }
  const std::filesystem::path link = home.root() / "linked";
  std::filesystem::create_directory_symlink(folder, link);
  // The folder behind the link would pass by now, so it is the link itself that is refused.
  EXPECT_FALSE(platform::check_owner_only(link));
  EXPECT_FALSE(platform::check_owner_only(home.root() / "missing"));
}

}  // namespace
}  // namespace tq

// The reply's parameters written by the host itself are exactly what the toolkit would serialize for
// the same values, across every width of the framing offset and with and without byte arrays.
TEST(ByteChannel, AnAnswerIsSerializedAsTheToolkitSerializesIt) {
  struct Case {
    std::size_t text_size;
    std::vector<std::uint64_t> sizes;
    // Left at 0 in most of the cases below; where it is given, it goes into the answer beside the
    // text.
    std::uint64_t text_in_file = 0;
  };
  // GVariant stores its framing offsets in one byte while the whole container is at most 255
  // bytes, in two up to 65535, and in four beyond that. The container also counts the text's
  // closing zero, the padding and the other members, so the lengths begin somewhat below each
  // limit to catch the change of width.
  const std::vector<Case> cases = {
      {0, {}},     {0, {}, 3'476'587}, {0, {9, 0}, 65536}, {1, {}},        {6, {}},         {7, {}},
      {8, {1}},    {100, {3, 0, 7}},   {230, {}},          {231, {}},      {238, {2}},      {239, {2}},
      {240, {}},   {246, {}},          {247, {}},          {248, {}},      {254, {}},       {255, {}},
      {65519, {}}, {65526, {1, 2}},    {65527, {}},        {65534, {}},    {65535, {}},     {70000, {}},
      {3'500'000, {15 * 1024 * 1024, 1}},
  };
  for (const Case& c : cases) {
    // Mixes characters of three bytes with those of one and stops while fewer than three bytes are
    // left, so no character is cut. For a length of 7 it grows to 3, 4 and 5 bytes, and the fill
    // below adds the last two.
    std::string text;
    while (text.size() + 3 <= c.text_size) text += text.size() % 5 == 0 ? "文" : "a";
    // The loop never goes past the wanted length, so this only appends and cannot cut into a
    // character.
    text.resize(c.text_size, 'y');
    // A GVariant string has to be valid UTF-8; otherwise the expected value could not be built at
    // all.
    ASSERT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
    GVariantBuilder sizes;
    // The element type is stated up front so that an answer without arrays still gives a valid,
    // empty list.
    g_variant_builder_init(&sizes, G_VARIANT_TYPE("at"));
    for (std::uint64_t s : c.sizes) g_variant_builder_add(&sizes, "t", static_cast<guint64>(s));
    // The new value has a floating reference, which is taken over here and released at the end of
    // the round. Building the value also uses up `sizes`, so the builder needs no clearing.
    GVariant* expected = g_variant_ref_sink(
        g_variant_new(fw::byte_channel::kAnswerFormat, text.c_str(), static_cast<guint64>(c.text_in_file), &sizes));
    const std::string ours = fw::byte_channel::serialized_answer(text, c.text_in_file, c.sizes);
    // Built with an explicit size, because the serialized form contains zero bytes.
    const std::string theirs(static_cast<const char*>(g_variant_get_data(expected)), g_variant_get_size(expected));
    // Compared inside EXPECT_TRUE so that a failure prints the two lengths and not texts of
    // several megabytes.
    EXPECT_TRUE(ours == theirs) << "text of " << c.text_size << " bytes, " << c.sizes.size() << " arrays: "
                                << ours.size() << " bytes against " << theirs.size();
    // The FALSE makes GLib examine the bytes itself; with TRUE the check for normal form below
    // would succeed without looking. No release function is given, so `ours` has to outlive
    // `read`.
    GVariant* read = g_variant_ref_sink(g_variant_new_from_data(G_VARIANT_TYPE(fw::byte_channel::kAnswerFormat),
                                                                ours.data(), ours.size(), FALSE, nullptr, nullptr));
    EXPECT_TRUE(g_variant_is_normal_form(read));
    EXPECT_TRUE(g_variant_equal(read, expected));
    g_variant_unref(read);
    g_variant_unref(expected);
  }
}
