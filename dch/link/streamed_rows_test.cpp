#include "dch/link/streamed_rows.h"

#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "dch/testkit/jet_stream.h"
#include "dch/testkit/link_test.h"
#include "dch/testkit/nats_messages.h"
#include "dch/testkit/nats_server.h"
#include "dch/testkit/scripted_site.h"
#include "tests/support/wait_until.h"

namespace dch::testkit {
namespace {

using ::testing::HasSubstr;

constexpr char allRows[] = "zord.rows.>";

class StreamedRowsTest : public ::testing::Test {
 protected:
  explicit StreamedRowsTest(const std::string& more = {}, bool hasJetStream = true)
      : _nats({.hasJetStream = hasJetStream, .more = more}) {}

  void makeStream() { askJetStream(_nats.url(), "CREATE", R"({"deny_purge": false})"); }
  std::unique_ptr<ServerConnection> connect(const std::optional<LinkUser>& user = {}) const {
    std::unique_ptr<ServerConnection> connection;
    const auto connects = [&] {
      try {
        connection = std::make_unique<ServerConnection>(settingsFor(user), _nats.url());
        return true;
      } catch (const LinkError&) {  // the machine stood still
        return false;
      }
    };
    if (!waitUntil(connects, linkPatience)) throw std::runtime_error("cannot connect");
    return connection;
  }
  // Again while the machine stands still for longer than is waited for an answer.
  static std::unique_ptr<StreamedRows> read(ServerConnection& connection,
                                            const std::string& subjects, std::uint64_t from) {
    std::unique_ptr<StreamedRows> rows;
    const auto reads = [&] {
      try {
        rows = std::make_unique<StreamedRows>(connection, subjects, from);
        return true;
      } catch (const LinkError&) {
        return false;
      }
    };
    if (!waitUntil(reads, linkPatience)) throw std::runtime_error("cannot read the stream");
    return rows;
  }
  static StreamedRows::Message nextOf(StreamedRows& rows) {
    auto message = rows.next(linkPatience);
    if (!message) throw std::runtime_error("no row comes");
    return *std::move(message);
  }
  static bool isAtEnd(StreamedRows& rows) {
    try {
      return rows.isAtEnd();
    } catch (const LinkError&) {  // no answer in time
      return false;
    }
  }
  // Why it cannot be read: waits for a fault that has this in it, and returns the last one.
  std::string fault(const std::string& expected, const std::optional<LinkUser>& user = {}) const {
    std::string fault;
    const auto isExpected = [&] {
      const auto connection = connect(user);
      try {
        StreamedRows(*connection, allRows, 1);
        fault = "none";
      } catch (const LinkError& error) {
        fault = error.what();
      }
      return fault.find(expected) != std::string::npos;
    };
    waitUntil(isExpected, linkPatience);
    return fault;
  }

  NatsServer _nats;
};

TEST_F(StreamedRowsTest, ReadsRowsInTheOrderOfTheStreamFromASequenceOn) {
  makeStream();
  ScriptedSite west(_nats.url(), "west");
  west.publish({7, 5, 6, 9, 8});
  const auto connection = connect();
  const auto rows = read(*connection, allRows, 3);
  const StreamedRows::Message third = nextOf(*rows);
  EXPECT_EQ(third.sequence, 3u);
  EXPECT_EQ(third.pending, 2u);
  EXPECT_EQ(third.subject(), "zord.rows.west.HOSTMON.load");
  EXPECT_EQ(third.header(), rowHeaderText(west.headerOf(6)));
  EXPECT_EQ(third.body(), "row 6");
  const StreamedRows::Message fourth = nextOf(*rows);
  EXPECT_EQ(fourth.sequence, 4u);
  EXPECT_EQ(fourth.pending, 1u);
  EXPECT_EQ(fourth.body(), "row 9");
  const StreamedRows::Message fifth = nextOf(*rows);
  EXPECT_EQ(fifth.sequence, 5u);
  EXPECT_EQ(fifth.pending, 0u);
  EXPECT_EQ(fifth.body(), "row 8");
}

TEST_F(StreamedRowsTest, ReadsFromTheFirstRowWhenThatIsNotTheFirstSequenceAnyMore) {
  makeStream();
  ScriptedSite west(_nats.url(), "west");
  west.publish({1, 2});
  askJetStream(_nats.url(), "PURGE");
  west.publish({3});
  const auto connection = connect();
  EXPECT_EQ(nextOf(*read(*connection, allRows, 0)).sequence, 3u);
}

TEST_F(StreamedRowsTest, ReadsOneSitesRowsWithTheirPlacesAmongAll) {
  makeStream();
  ScriptedSite west(_nats.url(), "west"), western(_nats.url(), "western");
  western.publish({1});
  west.publish({1});
  western.publish({2});
  west.publish({2});
  const auto connection = connect();
  const auto rows = read(*connection, "zord.rows.west.>", 1);
  EXPECT_EQ(nextOf(*rows).sequence, 2u);
  const StreamedRows::Message last = nextOf(*rows);
  EXPECT_EQ(last.sequence, 4u);
  EXPECT_EQ(last.subject(), west.subject());
  EXPECT_EQ(last.pending, 0u);
}

TEST_F(StreamedRowsTest, RowsThatComeLaterAreReadThen) {
  makeStream();
  const auto connection = connect();
  const auto rows = read(*connection, allRows, 1);
  EXPECT_FALSE(rows->next({}).has_value());
  ScriptedSite west(_nats.url(), "west");
  west.publish({1});
  EXPECT_EQ(nextOf(*rows).body(), "row 1");
}

// It sends more only when it is told that what it has sent was read.
TEST_F(StreamedRowsTest, TheServerSendsRowsAsTheyAreRead) {
  makeStream();
  ScriptedSite west(_nats.url(), "west");
  const std::string large(100'000, 'x');
  for (int count = 0; count < 150; ++count) west.publish("zord.rows.large", "", large);
  const auto connection = connect();
  const auto rows = read(*connection, allRows, 1);
  for (std::uint64_t sequence = 1; sequence <= 150; ++sequence)
    ASSERT_EQ(nextOf(*rows).sequence, sequence);
}

TEST_F(StreamedRowsTest, SeveralAreReadOnOneConnectionOneAfterTheOther) {
  makeStream();
  ScriptedSite west(_nats.url(), "west");
  west.publish({1, 2, 3});
  const auto connection = connect();
  for (int count = 0; count < 50; ++count) {
    const auto rows = read(*connection, allRows, 1);
    ASSERT_EQ(nextOf(*rows).body(), "row 1") << "and the others are on their way when it ends";
  }
}

// In place of JetStream: says that it has sent a row, and has not.
class RowLoser {
 public:
  explicit RowLoser(std::unique_ptr<ServerConnection> connection)
      : _connection(std::move(connection)),
        _wanted(_connection->subscribe("$JS.API.CONSUMER.CREATE.*")),
        _thread([this] {
          try {
            run();
          } catch (const LinkError&) {  // then nobody answers
          }
        }) {}
  ~RowLoser() {
    _isEnding = true;
    _thread.join();
  }

 private:
  void run() {
    while (!_isEnding) {
      const NatsMessage wanted =
          _connection->received(_wanted.get(), std::chrono::milliseconds(20));
      if (wanted == nullptr) continue;
      const auto said = nlohmann::json::parse(bodyOf(wanted.get()));
      const std::string to = said.at("config").at("deliver_subject");
      _connection->send(natsMsg_GetReply(wanted.get()), {}, {}, R"({"name": "reader"})");
      _connection->send(to, {}, {{"Nats-Last-Consumer", "1"}}, {});
    }
  }

  const std::unique_ptr<ServerConnection> _connection;
  const ServerConnection::Subscription _wanted;
  std::atomic<bool> _isEnding = false;
  std::thread _thread;
};

class LostRowTest : public StreamedRowsTest {
 protected:
  LostRowTest() : StreamedRowsTest("", false) {}
};

TEST_F(LostRowTest, IsNoticedWhenItIsTheLast) {
  const RowLoser loser(connect());
  const auto connection = connect();
  const auto rows = read(*connection, allRows, 1);
  EXPECT_THROW(nextOf(*rows), LinkError);
}

TEST_F(StreamedRowsTest, IsAtTheEndWhenAllIsReadNotWhenAllHasCome) {
  makeStream();
  ScriptedSite west(_nats.url(), "west");
  const auto connection = connect();
  const auto rows = read(*connection, allRows, 1);
  EXPECT_TRUE(waitUntil([&] { return isAtEnd(*rows); }, linkPatience));
  west.publish({1, 2});
  nextOf(*rows);
  EXPECT_TRUE(waitUntil([&] { return !isAtEnd(*rows); }, linkPatience));
  EXPECT_FALSE(isAtEnd(*rows));
  nextOf(*rows);
  EXPECT_TRUE(waitUntil([&] { return isAtEnd(*rows); }, linkPatience));
}

TEST_F(StreamedRowsTest, AMessageWithoutAHeaderOrABodyHasEmptyOnes) {
  makeStream();
  ScriptedSite(_nats.url(), "west").publish("zord.rows.other", "", "");
  const auto connection = connect();
  const StreamedRows::Message message = nextOf(*read(*connection, allRows, 1));
  EXPECT_EQ(message.header(), "");
  EXPECT_EQ(message.body(), "");
  EXPECT_EQ(message.subject(), "zord.rows.other");
}

TEST_F(StreamedRowsTest, SaysThatThereIsNoStream) {
  EXPECT_THAT(fault("not found"), HasSubstr("the stream of rows cannot be read: "));
}

class StreamedRowsRightsTest : public StreamedRowsTest {
 protected:
  StreamedRowsRightsTest()
      : StreamedRowsTest(R"(
authorization {
  users: [
    {user: all, password: all},
    {user: west, password: west, permissions: {publish: ["$JS.API.STREAM.>"]}}
  ]
})") {}
};

TEST_F(StreamedRowsRightsTest, WhoMayNotReadIsToldSoInTheSameSentenceEachTime) {
  askJetStream("nats://all:all@127.0.0.1:" + std::to_string(_nats.port()), "CREATE");
  const LinkUser west{"west", "west"};
  const std::string expected = "this user may not do what is needed: ";
  const std::string first = fault(expected, west);
  EXPECT_THAT(first, HasSubstr(expected));
  EXPECT_THAT(first, HasSubstr("$JS.API.CONSUMER"));
  EXPECT_EQ(fault(expected, west), first);
}

}  // namespace
}  // namespace dch::testkit
