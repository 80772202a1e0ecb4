// Who may read the page of the real program and what is behind it, at its start and when its
// configuration is read again; and what it says when it is not well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "dch/testkit/web_test.h"
#include "tests/support/wait_until.h"

namespace dch::testkit {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char secret[] = "correct-horse-battery-staple";

class ZordchdWebAccessTest : public ::testing::Test {
 protected:
  ZordchdWebAccessTest() { writeToken(secret); }

  const std::string& file() const { return _file.path(); }
  std::string tokenFile() const { return _file.folder().path() + "/token"; }
  std::string web(const std::string& lines) const {
    return "[web]\nlisten = '127.0.0.1:0'\n" + lines + '\n';
  }
  std::string webWithToken() const { return web("token_file = '" + tokenFile() + '\''); }

  void writeToken(const std::string& token) const {
    std::ofstream(tokenFile()) << token << '\n';
    chmod(tokenFile().c_str(), 0600);
  }

  // Starts a server with this text in its configuration file.
  ServerProcess::Arguments with(const std::string& text) const {
    _file.write(text);
    return {"--config", file()};
  }
  void reload(ServerProcess* server, const std::string& text) {
    _file.write(text);
    kill(server->processId(), SIGHUP);
    EXPECT_TRUE(server->waitForError("zordchd: has read " + file() + " again\n", ++_reloads))
        << server->standardError();
  }

 private:
  const TemporaryFile _file{"", "zordchd.toml"};
  int _reloads = 0;
};

int statusWith(int port, const HttpClient::Fields& fields, const char* path = "/api/state") {
  return httpGet(port, path, fields).status;
}

TEST_F(ZordchdWebAccessTest, AnswersToItsOwnNamesOnly) {
  ServerProcess server(with(web("hosts = ['monitor.example']")));
  const int page = server.pagePort();
  for (const char* own :
       {"127.0.0.1", "127.0.0.1:1980", "10.1.2.3", "[::1]", "[::1]:80", "[fe80::1]", "localhost",
        "LocalHost:8080", "monitor.example", "Monitor.Example:1980"})
    EXPECT_EQ(statusWith(page, {std::string("Host: ") + own}), 200) << own;
  for (const char* other : {"evil.example",
                            "localhost.evil.example",
                            "evil.localhost",
                            "monitor.example.evil.example",
                            "127.0.0.1.evil.example",
                            "127.0.0.1:80:80",
                            "127.0.0.1:",
                            "127.0.0.1:x",
                            "[::1",
                            "::1",
                            "[::1]x",
                            "127.1",
                            "0x7f000001",
                            "2130706433",
                            "localhost@evil.example",
                            "a b",
                            "localhost, evil.example",
                            "[]",
                            "[evil.example]",
                            ":80",
                            "",
                            "localhost."}) {
    for (const char* path : {"/", "/api/state", "/healthz", "/metrics", "/none"})
      EXPECT_EQ(statusWith(page, {std::string("Host: ") + other}, path), 403) << other << path;
  }
  EXPECT_THAT(httpGet(page, "/metrics", {"Host: evil.example"}).error(),
              HasSubstr("'evil.example'"));
  EXPECT_EQ(statusWith(page, {"Host: localhost", "Host: evil.example"}), 400);
  reload(&server, web("hosts = ['other.example']"));
  EXPECT_TRUE(waitUntil([&] { return statusWith(page, {"Host: other.example"}) == 200; }));
  EXPECT_EQ(statusWith(page, {"Host: monitor.example"}), 403);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_F(ZordchdWebAccessTest, WantsTheTokenForEverythingButItsHealth) {
  ServerProcess server(with(webWithToken()));
  const int page = server.pagePort();
  for (const char* path : {"/", "/api/applications", "/api/rows", "/api/live?status", "/api/state",
                           "/metrics", "/none", "/index.html", "/dygraph.min.js"}) {
    for (const HttpClient::Fields& wrong : {HttpClient::Fields{},
                                            {"Authorization: Bearer wrong"},
                                            {"Authorization: Bearer "},
                                            {std::string("Authorization: Basic ") + secret},
                                            {std::string("Authorization: Bearer ") + secret + 'x'},
                                            {std::string("Authorization: ") + secret},
                                            {std::string("Cookie: zord410_token=") + secret + 'x'},
                                            {std::string("Cookie: xzord410_token=") + secret},
                                            {std::string("Cookie: token=") + secret}}) {
      const HttpAnswer answer = httpGet(page, path, wrong);
      EXPECT_EQ(answer.status, 401) << path;
      EXPECT_EQ(answer.field("www-authenticate"), "Bearer");
      EXPECT_THAT(answer.body, Not(HasSubstr(secret)));
      EXPECT_NE(answer.field("content-security-policy"), "");
    }
  }
  EXPECT_EQ(httpGet(page, "/").field("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(httpGet(page, "/healthz").status, 200);
  const std::string byHeader = std::string("Authorization: Bearer ") + secret;
  const std::string byCookie = std::string("Cookie: a=b; zord410_token=") + secret + "; c=d";
  for (const std::string& field : {byHeader, byCookie}) {
    EXPECT_EQ(statusWith(page, {field}), 200);
    EXPECT_EQ(statusWith(page, {field}, "/metrics"), 200);
    EXPECT_EQ(statusWith(page, {field}, "/"), 200);
    EXPECT_EQ(statusWith(page, {field, "Host: evil.example"}), 403);
  }
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_THAT(server.standardError(), Not(HasSubstr(secret)));
}

TEST_F(ZordchdWebAccessTest, CountsWrongTokensAndNotWhoIsAskedForOne) {
  ServerProcess server(with(webWithToken()));
  const int page = server.pagePort();
  const std::string right = std::string("Authorization: Bearer ") + secret;
  const auto refused = [&] {
    return httpGet(page, "/api/state", {right}).json()["counters"]["web_requests_refused"];
  };
  for (const char* path : {"/", "/login.js", "/api/state", "/none"}) httpGet(page, path);
  EXPECT_EQ(refused(), 0);
  EXPECT_EQ(statusWith(page, {"Authorization: Bearer wrong"}), 401);
  EXPECT_EQ(statusWith(page, {"Cookie: zord410_token=wrong"}), 401);
  EXPECT_EQ(statusWith(page, {right, "Host: evil.example"}), 403);
  EXPECT_EQ(refused(), 3);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_F(ZordchdWebAccessTest, LeavesWhatIsLiveAloneWhenNothingChanges) {
  ServerProcess server(with(webWithToken()));
  const int page = server.pagePort();
  const HttpClient client(page);
  ASSERT_EQ(
      client.watch("/api/live?status", {std::string("Authorization: Bearer ") + secret}).status,
      200);
  reload(&server, webWithToken());
  EXPECT_EQ(
      statusOf(
          UdpClient(server.port()).ask(registerMessage(numbersRegistration, "NUMBERS", "NUM"))),
      DCH_STATUS_OK);
  EXPECT_EQ(client.news().value_or(LiveNews{}).name, "status");
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_F(ZordchdWebAccessTest, EndsWhatIsLiveWhenTheTokenChanges) {
  ServerProcess server(with(webWithToken()));
  const int page = server.pagePort();
  const std::string old = std::string("Authorization: Bearer ") + secret;
  const HttpClient client(page);
  ASSERT_EQ(client.watch("/api/live?status", {old}).status, 200);
  writeToken("another-token-of-some-length");
  reload(&server, webWithToken());
  EXPECT_FALSE(client.news());
  EXPECT_TRUE(client.isClosed());
  EXPECT_EQ(statusWith(page, {old}), 401);
  EXPECT_EQ(statusWith(page, {"Authorization: Bearer another-token-of-some-length"}), 200);
  reload(&server, web(""));
  EXPECT_TRUE(waitUntil([&] { return statusWith(page, {}) == 200; }));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_F(ZordchdWebAccessTest, RefusesScriptsOfOtherSites) {
  ServerProcess server({"--web", "127.0.0.1:0"});
  const int page = server.pagePort();
  EXPECT_EQ(statusWith(page, {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors"}), 403);
  EXPECT_EQ(statusWith(page, {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate"}), 200);
  EXPECT_EQ(statusWith(page, {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors"}), 200);
  for (const char* other : {"http://evil.example", "http://127.0.0.1:81", "https://127.0.0.1.evil",
                            "null", "127.0.0.1:80", "http://"}) {
    const HttpAnswer answer =
        httpGet(page, "/api/state", {"Host: 127.0.0.1:80", std::string("Origin: ") + other});
    EXPECT_EQ(answer.status, 403) << other;
    EXPECT_EQ(answer.field("access-control-allow-origin"), "");
  }
  for (const char* own : {"http://Localhost:80", "https://localhost:80"})
    EXPECT_EQ(statusWith(page, {"Host: localhost:80", std::string("Origin: ") + own}), 200) << own;
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace dch::testkit
