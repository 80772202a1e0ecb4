// Real programs of sites, which hear of each other: one falls silent, two have one name, one has no
// rows, one may not say that it is there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dch/link/alive_message.h"
#include "dch/testkit/clients.h"
#include "dch/testkit/http_client.h"
#include "dch/testkit/jet_stream.h"
#include "dch/testkit/link_test.h"
#include "dch/testkit/linked_server.h"
#include "dch/testkit/messages.h"
#include "dch/testkit/nats_client.h"
#include "dch/testkit/nats_server.h"
#include "dch/testkit/reported_counters.h"
#include "dch/testkit/store_test.h"
#include "dch/testkit/stream_reader.h"
#include "tests/support/wait_until.h"
#include "zordchcl/status.h"

namespace dch::testkit {
namespace {

// Rows that it acknowledges.
void sendRows(int port, int count) {
  const TcpClient client(port);
  ASSERT_EQ(statusOf(client.ask(registerMessage())), DCH_STATUS_OK);
  const ZORA_Long handle = handleOf(client.ask(onlineMessage("HOSTMON", "load", "host1")));
  for (int row = 0; row < count; ++row)
    ASSERT_EQ(statusOf(client.ask(dataMessage(handle, {{"load1", 'D', std::to_string(row)}}))),
              DCH_STATUS_OK);
}

long gaugeOf(const ServerProcess& server, const std::string& name) {
  kill(server.processId(), SIGUSR1);
  return reported(server, name).value_or(-1);
}

class NamesakesTest : public ::testing::Test {
 protected:
  NamesakesTest() {
    _one.begin();
    _other.begin();
  }

  static bool isAside(LinkedServer& server) { return gaugeOf(server.process(), "link_aside") == 1; }
  // Of two that run and are connected.
  bool waitForOneAside() {
    return waitUntil([this] { return isAside(_one) != isAside(_other); }, linkPatience);
  }
  static bool comesToStandAside(LinkedServer& server, bool aside) {
    return waitUntil([&] { return isAside(server) == aside; }, linkPatience);
  }

  NatsServer _nats;
  LinkedServer _one{"west", _nats.port()};
  LinkedServer _other{"west", _nats.port()};
};

// Its own programs notice nothing; the rows wait until the name is free.
TEST_F(NamesakesTest, OneStandsAsideAndItsRowsWait) {
  ASSERT_TRUE(waitForOneAside());
  LinkedServer& aside = isAside(_one) ? _one : _other;
  LinkedServer& other = &aside == &_one ? _other : _one;
  EXPECT_TRUE(comesTo(aside.process(), "link_site_name_refused", 1));
  EXPECT_TRUE(comesTo(other.process(), "link_site_name_refused", 1));
  EXPECT_TRUE(aside.process().waitForError("This one stands aside"));
  EXPECT_TRUE(other.process().waitForError("That one stands aside"));
  // A row that waits is not published by a connection that is still there.
  ASSERT_TRUE(
      waitUntil([&] { return gaugeOf(aside.process(), "link_connected") == 0; }, linkPatience));
  sendRows(aside.port(), 20);
  sendRows(other.port(), 10);
  EXPECT_EQ(readStream(_nats.url(), 10).size(), 10u);
  EXPECT_EQ(other.end(), 0);
  EXPECT_TRUE(comesToStandAside(aside, false));
  EXPECT_EQ(readStream(_nats.url(), 30).size(), 30u);
  EXPECT_EQ(aside.end(), 0);
}

TEST_F(NamesakesTest, OneStandsAsideAgainWhenWhoHadTheNameGoesOn) {
  ASSERT_TRUE(waitForOneAside());
  LinkedServer& aside = isAside(_one) ? _one : _other;
  LinkedServer& other = &aside == &_one ? _other : _one;
  other.standStill();
  EXPECT_TRUE(comesToStandAside(aside, false));
  other.goOn();
  EXPECT_TRUE(waitForOneAside());
}

TEST_F(NamesakesTest, WhoStandsAsideIsNoticedAgainWhenItGoesOn) {
  ASSERT_TRUE(waitForOneAside());
  LinkedServer& aside = isAside(_one) ? _one : _other;
  LinkedServer& other = &aside == &_one ? _other : _one;
  ASSERT_TRUE(comesTo(other.process(), "link_site_name_refused", 1));
  aside.standStill();
  EXPECT_TRUE(other.process().waitForError("no other server says any more that it is site west"));
  aside.goOn();
  EXPECT_TRUE(comesTo(other.process(), "link_site_name_refused", 2));
  EXPECT_TRUE(waitForOneAside());
}

// A hub with a page, and two sites.
class SeenSitesTest : public ::testing::Test {
 protected:
  SeenSitesTest() {
    _west.begin();
    _east.begin();
  }

  // What the newest report of the hub says of it.
  std::string lineOf(const std::string& site) {
    const std::string line = lineIn(_hub.standardError(), "  " + site + ": ");
    kill(_hub.processId(), SIGUSR1);
    return line;
  }
  std::string metric(const std::string& name, const std::string& site) {
    const std::string sample = "zordchd_site_" + name + "{site=\"" + site + "\"} ";
    return lineIn(httpGet(_page, "/metrics").body, sample).substr(0, 100);
  }
  nlohmann::json stateOf(const std::string& site) const {
    const nlohmann::json state = httpGet(_page, "/api/state").json();
    if (!state.is_object()) return {};
    for (const nlohmann::json& each : state["sites"])
      if (each["site"] == site) return each;
    return {};
  }
  template <class Condition>
  static bool comesTrue(Condition condition) {
    return waitUntil(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return condition();
        },
        linkPatience);
  }
  bool isSeen(const std::string& site, const std::string& state) {
    return comesTrue([&] {
      const nlohmann::json seen = stateOf(site);
      return !seen.is_null() && seen["state"] == state;
    });
  }
  // As it is in what people and programs read.
  void expectSeen(const std::string& site, const std::string& state) {
    EXPECT_TRUE(isSeen(site, state));
    EXPECT_EQ(metric("reachable", site), state == "silent" ? "0" : "1");
    EXPECT_TRUE(comesTrue([&] { return lineOf(site).starts_with(state + " for "); }));
  }

  NatsServer _nats;
  LinkedServer _west{"west", _nats.port()};
  LinkedServer _east{"east", _nats.port()};
  const TemporaryFolder _folder;
  const TemporaryFile _configuration{"[link]\nservers = ['" + _nats.url() +
                                     "']\nsite = 'hub'\nstore_remote = true\n"};
  ServerProcess _hub{{"--config", _configuration.path(), "--store", _folder.path() + "/state.db",
                      "--web", "127.0.0.1:0"}};
  const int _page = _hub.pagePort();

 private:
  // The rest of the last line that begins so; empty where there is none.
  static std::string lineIn(const std::string& text, const std::string& begin) {
    const std::size_t at = text.rfind("\n" + begin);
    if (at == std::string::npos) return "";
    const std::size_t from = at + 1 + begin.size();
    return text.substr(from, text.find('\n', from) - from);
  }
};

TEST_F(SeenSitesTest, ASiteFallsSilentAndIsBack) {
  expectSeen("west", "here");
  expectSeen("east", "here");
  _east.standStill();
  expectSeen("east", "silent");
  expectSeen("west", "here");
  EXPECT_TRUE(_hub.waitForError("link: site east is silent\n"));
  EXPECT_TRUE(comesTo(_hub, "link_sites_silent", 1));
  EXPECT_EQ(gaugeOf(_hub, "link_sites"), 2);
  EXPECT_EQ(httpGet(_page, "/api/state").json()["sites"][0]["site"], "east") << "the silent first";
  // A site that is no hub sees it, too.
  EXPECT_TRUE(comesTo(_west.process(), "link_sites_silent", 1));
  _east.goOn();
  expectSeen("east", "here");
  EXPECT_TRUE(_hub.waitForError("link: site east is heard again\n"));
  EXPECT_TRUE(waitUntil([this] { return gaugeOf(_hub, "link_sites_silent") == 0; }, linkPatience));
}

TEST_F(SeenSitesTest, WhoStopsSaysSo) {
  expectSeen("east", "here");
  EXPECT_EQ(_east.end(), 0);
  EXPECT_TRUE(isSeen("east", "stopping"));
  EXPECT_TRUE(_hub.waitForError("link: site east is silent, as it was stopped\n"));
  expectSeen("east", "silent");
}

// Changes that are no rows count until the hub knows that there is nothing among them for it.
TEST_F(SeenSitesTest, AHubTellsHowFarItIsWithASite) {
  sendRows(_west.port(), 20);
  const auto hasAll = [this] {
    const nlohmann::json west = stateOf("west");
    return !west.is_null() && west["changes_behind"] == 0 && west["changes_uncollected"] == 0;
  };
  EXPECT_TRUE(comesTrue(hasAll));
  EXPECT_EQ(metric("changes_behind", "west"), "0");
  EXPECT_EQ(metric("changes_uncollected", "west"), "0");
}

TEST_F(SeenSitesTest, NamesThatNoServerWouldHaveBreakNothing) {
  expectSeen("west", "here");
  const NatsClient client(_nats.url());
  const std::string name = "a\"} 1\n\\";
  const std::string text = aliveText({.run = newEpoch(), .count = 1, .period = linkPatience});
  for (const std::string& each : {name, std::string("\xFF")})
    requireDone(
        natsConnection_PublishString(client.get(), aliveSubject(each).c_str(), text.c_str()));
  requireDone(natsConnection_Flush(client.get()));
  EXPECT_TRUE(isSeen(name, "here"));
  EXPECT_TRUE(isSeen("0xff", "here"));
  EXPECT_EQ(metric("reachable", "a\\\"} 1\\n\\\\"), "1");
  EXPECT_EQ(metric("reachable", "0xff"), "1");
  EXPECT_TRUE(comesTrue([&] { return lineOf("\\xff").starts_with("here for "); }));
}

class SiteRightsTest : public ::testing::Test {
 protected:
  static NatsServer::Settings allowing(const std::string& publish, const std::string& subscribe) {
    return {.more =
                "authorization { users: [ {user: all, password: all}, {user: west, password: "
                "right, permissions: {publish: [\"zord.rows.west.>\", " +
                publish + "\"$JS.API.STREAM.INFO.ZORD_ROWS\"]\n subscribe: [\"_INBOX.west.>\", " +
                subscribe + "\"zord.fetch.west\"]}}]}"};
  }
  ServerProcess::Arguments linkedWith(const NatsServer& nats) const {
    const std::string credentials = _file.folder().path() + "/credentials";
    std::ofstream(credentials) << "west:right\n";
    std::filesystem::permissions(credentials, std::filesystem::perms::owner_read);
    _file.write("[link]\nservers = ['" + nats.url() + "']\nsite = 'west'\ncredentials = '" +
                credentials + "'\n");
    return {"--config", _file.path(), "--store", _file.folder().path() + "/state.db"};
  }
  static std::string adminUrl(const NatsServer& nats) {
    return "nats://all:all@127.0.0.1:" + std::to_string(nats.port());
  }

  // Something comes in a while.
  static bool isHeard(const std::string& url, const std::string& subject) {
    const NatsClient client(url);
    natsSubscription* made = nullptr;
    requireDone(natsConnection_SubscribeSync(&made, client.get(), subject.c_str()));
    const NatsSubscription subscription(made);
    natsMsg* message = nullptr;
    natsSubscription_NextMsg(&message, made, 5'000);
    const NatsMessage owned(message);
    client.close();
    return message != nullptr;
  }

  const TemporaryFile _file{""};
};

TEST_F(SiteRightsTest, RowsGoOnWithoutThoseOnAlive) {
  const NatsServer nats(allowing("", ""));
  askJetStream(adminUrl(nats), "CREATE");
  ServerProcess server(linkedWith(nats));
  EXPECT_TRUE(server.waitForError("the rows go on all the same"));
  sendRows(server.port(), 5);
  EXPECT_EQ(readStream(adminUrl(nats), 5).size(), 5u);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Whichever of the two is missing: it is noticed when there is a row, or a subscriber.
TEST_F(SiteRightsTest, OtherSitesSeeWhoMayNotSendLiveRows) {
  const NatsServer nats(allowing("\"zord.alive.west\", ", "\"zord.alive.*\", \"zord.live.>\", "));
  askJetStream(adminUrl(nats), "CREATE");
  ServerProcess server(linkedWith(nats));
  const auto isTold = [&] {
    sendRows(server.port(), 1);
    return server.standardError().find("zord.live.west.>") != std::string::npos;
  };
  EXPECT_TRUE(waitUntil(isTold, linkPatience));
  EXPECT_TRUE(server.waitForError("so subscribers get no rows of other sites"));
  EXPECT_TRUE(waitUntil([&] { return isHeard(adminUrl(nats), "zord.alive.west"); }, linkPatience));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Neither the rows nor the others notice.
TEST_F(SiteRightsTest, OtherSitesSeeWhoMayNotBeAskedForItsProviders) {
  const NatsServer nats(allowing("\"zord.alive.west\", ", "\"zord.alive.*\", \"zord.live.>\", "));
  askJetStream(adminUrl(nats), "CREATE");
  ServerProcess server(linkedWith(nats));
  EXPECT_TRUE(server.waitForError("\"zord.known.west\""));
  EXPECT_TRUE(server.waitForError("so consumers see no applications of other sites"));
  EXPECT_TRUE(waitUntil([&] { return isHeard(adminUrl(nats), "zord.alive.west"); }, linkPatience));
  sendRows(server.port(), 5);
  EXPECT_EQ(readStream(adminUrl(nats), 5).size(), 5u);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_F(SiteRightsTest, OtherSitesSeeWhoMayNotGetLiveRows) {
  const NatsServer nats(
      allowing("\"zord.alive.west\", \"zord.live.west.>\", ", "\"zord.alive.*\", "));
  askJetStream(adminUrl(nats), "CREATE");
  ServerProcess server(linkedWith(nats));
  const UdpClient subscriber(server.port());
  subscriber.send(subscribeMessage("HOSTMON", "load"));
  EXPECT_TRUE(server.waitForError("\"zord.live.*.>\""));
  EXPECT_TRUE(server.waitForError("so subscribers get no rows of other sites"));
  EXPECT_TRUE(waitUntil([&] { return isHeard(adminUrl(nats), "zord.alive.west"); }, linkPatience));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace dch::testkit
