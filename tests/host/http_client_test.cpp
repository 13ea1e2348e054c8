// The HTTP client's proxy choice from the environment, on paper and through a live proxy (the
// stand-in service answers requests in proxy form too).
#include "env_guard.hpp"
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standin.hpp"

namespace {

using platform::proxy_from_env;

// Both spellings of each variable are listed because ProxyEnv clears and guards exactly these
// names. A name left out here would let the settings of the machine running the tests reach the
// live cases.
const char* const kProxyVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

TEST(ProxyFromEnv, PicksTheVariableOfTheSchemeThenTheGeneralOne) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> env;
    std::string proxy;
    std::string no_proxy;
  };
  const Case cases[] = {
      {"http://h/x", {}, "", ""},
      {"http://h/x", {{"HTTP_PROXY", "http://up:1"}}, "http://up:1", ""},
      {"http://h/x", {{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:1"}}, "http://low:1", ""},
      {"http://h/x", {{"http_proxy", ""}, {"HTTP_PROXY", "http://up:1"}}, "http://up:1", ""},
      {"http://h/x", {{"HTTPS_PROXY", "http://s:1"}}, "", ""},
      {"https://h/x", {{"HTTPS_PROXY", "http://s:1"}, {"HTTP_PROXY", "http://up:1"}}, "http://s:1", ""},
      {"HTTPS://h/x", {{"https_proxy", "http://s:1"}}, "http://s:1", ""},
      {"https://h/x", {{"ALL_PROXY", "socks5://a:1"}}, "socks5://a:1", ""},
      {"http://h/x", {{"all_proxy", "http://a:1"}, {"ALL_PROXY", "http://b:1"}}, "http://a:1", ""},
      {"http://h/x", {{"HTTP_PROXY", "http://up:1"}, {"ALL_PROXY", "http://a:1"}}, "http://up:1", ""},
      {"http://h/x", {{"NO_PROXY", "h,.local"}}, "", "h,.local"},
      {"http://h/x", {{"no_proxy", "a"}, {"NO_PROXY", "b"}}, "", "a"},
  };
  for (const auto& c : cases) {
    // An absent name gives nullopt and a present but empty one gives "", so the row with an empty
    // http_proxy tests a different path from the rows that lack it.
    auto choice = proxy_from_env(c.url, [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(choice.proxy, c.proxy) << c.url << " " << ::testing::PrintToString(c.env);
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.url << " " << ::testing::PrintToString(c.env);
  }
}

// Sets the proxy variables for one test and puts the old values back afterwards.
class ProxyEnv {
 public:
  void only(const std::map<std::string, std::string>& vars) {
    // All names are cleared first because one ProxyEnv serves every row of a test. Otherwise the
    // HTTP_PROXY of the first row would still be set in the row that means to try ALL_PROXY alone.
    for (const char* name : kProxyVars) ::unsetenv(name);
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  // Built together with the object, so it is in place before only() can change a variable.
  tq::testing::EnvGuard guard_{std::span<const char* const>(kProxyVars)};
};

TEST(HttpClientStandIn, SendsThroughTheProxyTheEnvironmentNames) {
  TQ_REQUIRE_STANDIN(svc);
  ProxyEnv env;
  struct Case {
    std::map<std::string, std::string> vars;
    bool through_proxy;
  };
  // The host name cannot be looked up, so only a request through the proxy gets an answer.
  const Case cases[] = {
      {{{"HTTP_PROXY", svc->url()}}, true},
      {{{"http_proxy", svc->url()}}, true},
      {{{"ALL_PROXY", svc->url()}}, true},
      {{{"HTTPS_PROXY", svc->url()}}, false},
      {{{"HTTP_PROXY", svc->url()}, {"NO_PROXY", "memo.invalid"}}, false},
      {{{"http_proxy", svc->url()}, {"no_proxy", ".invalid"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    env.only(c.vars);
    // The list of requests is emptied for each row. The check below for exactly one request would
    // otherwise count those of the rows before.
    svc->control("DELETE", "requests");
    // A new client is built per row, after the variables are set, so no row depends on a client
    // made under another row's environment.
    auto client = platform::make_http_client({std::chrono::milliseconds(5000)});
    ASSERT_TRUE(client.ok());
    platform::HttpRequest req;
    req.url = "http://memo.invalid/api/memo/list";
    auto sent = client.value()->send(req);
    const std::string what = ::testing::PrintToString(c.vars);
    if (c.through_proxy) {
      ASSERT_TRUE(sent.ok()) << what << " " << sent.failure().text();
      EXPECT_EQ(sent.value().status, 401) << what;
      auto seen = svc->requests();
      ASSERT_EQ(seen.size(), 1u) << what;
      // A request in proxy form carries the whole address; one sent directly would carry only the
      // path /api/memo/list.
      EXPECT_EQ(seen[0]["url"], "http://memo.invalid/api/memo/list");
    } else {
      ASSERT_FALSE(sent.ok()) << what;
      const platform::HttpError& e = sent.failure();
      EXPECT_EQ(e.kind, platform::HttpErrorKind::send) << what;
      EXPECT_EQ(e.url, "http://memo.invalid/api/memo/list") << what;
      // No answer had begun, so there is no partial one to keep.
      EXPECT_FALSE(e.partial) << what;
      // rfind with position 0 can match only at the start, so this tests a prefix and leaves open
      // what follows the cause.
      EXPECT_EQ(e.text().rfind("error sending request for url (http://memo.invalid/api/memo/list): " + e.cause, 0), 0u)
          << e.text();
      EXPECT_TRUE(svc->requests().empty()) << what;
    }
  }
}

// Walks through three stages at which a request can fail: before sending, while connecting and
// while reading the body. The kind, the address and the text are checked for each.
TEST(HttpClientStandIn, AFailureNamesItsKindAddressAndCauseApart) {
  TQ_REQUIRE_STANDIN(svc);
  auto client = platform::make_http_client({std::chrono::milliseconds(5000)});
  ASSERT_TRUE(client.ok()) << client.error();
  auto get = [&](std::string url) {
    platform::HttpRequest req;
    req.url = std::move(url);
    return client.value()->send(req);
  };

  // curl reads the address as a C string: one holding a NUL byte is not sent at all.
  const std::string nul_url = svc->url() + std::string("/api/memo/list\0/x", 17);
  auto nul = get(nul_url);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.failure().kind, platform::HttpErrorKind::builder);
  // The address comes back whole. The path is 14 bytes, and the NUL and "/x" make up the 17 given
  // to the string constructor, which without a length would stop at the NUL.
  EXPECT_EQ(nul.failure().url, nul_url);
  EXPECT_EQ(nul.failure().text(), "builder error for url (" + nul_url + ")");
  EXPECT_TRUE(svc->requests().empty());

  // Nothing is expected to listen on port 1 of the loopback address, so the connection is refused
  // without needing a network.
  auto refused = get("http://127.0.0.1:1/x");
  ASSERT_FALSE(refused.ok());
  const platform::HttpError& e = refused.failure();
  EXPECT_EQ(e.kind, platform::HttpErrorKind::send);
  EXPECT_EQ(e.url, "http://127.0.0.1:1/x");
  // The wording of the cause is left open; the full text is then checked by building it from
  // whatever cause was reported.
  EXPECT_FALSE(e.cause.empty());
  EXPECT_FALSE(e.partial);
  EXPECT_EQ(e.text(), "error sending request for url (http://127.0.0.1:1/x): " + e.cause);

  // A body cut short keeps the answer as far as it came.
  svc->fault({{"path", "/api/cut"}, {"status", 201}, {"body", {{"list", {1, 2, 3}}}}, {"truncate", true}});
  auto cut = get(svc->url() + "/api/cut");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.failure().kind, platform::HttpErrorKind::body);
  EXPECT_EQ(cut.failure().url, svc->url() + "/api/cut");
  ASSERT_TRUE(cut.failure().partial);
  // 201 instead of the usual 200 shows that the status is taken from the answer that was cut
  // short.
  EXPECT_EQ(cut.failure().partial->status, 201);
  EXPECT_TRUE(cut.failure().partial->header("content-type"));
  EXPECT_EQ(cut.failure().text().rfind("error reading response body for url (" + svc->url() + "/api/cut): ", 0), 0u)
      << cut.failure().text();
}

}  // namespace
