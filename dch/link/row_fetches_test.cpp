#include "dch/link/row_fetches.h"

#include <gmock/gmock.h>

#include <memory>

#include "dch/link/row_header.h"
#include "dch/link/row_publisher.h"
#include "dch/testkit/link_test.h"
#include "dch/testkit/nats_server.h"
#include "dch/testkit/row_asker.h"
#include "dch/testkit/store_test.h"
#include "tests/support/wait_until.h"

namespace dch::testkit {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

const Epoch ownRun{{4, 2}};

// A site "west" with a link, as its server has it.
class RowFetchesTest : public StoreTest {
 protected:
  explicit RowFetchesTest(const NatsServer::Settings& settings = {})
      : _nats(std::make_unique<NatsServer>(settings)) {
    start();
    goOnline();
  }
  ~RowFetchesTest() override { _publisher.reset(); }

  void link(const LinkUser& user = {}) {
    LinkSettings settings{.servers = {_nats->url()}, .site = "west"};
    if (!user.name.empty()) settings.user = user;
    _publisher.reset();
    _publisher = std::make_unique<RowPublisher>(
        settings,
        KeptRowsSource{[this] { return _store->places(); },
                       [this] { return _store->figures().position; }, ownRun},
        _linkLog);
    ASSERT_TRUE(waitUntil([this] { return _publisher->figures().isConnected; }, linkPatience));
  }
  FetchedRows fetch(const std::vector<RowName>& names = {}) {
    return RowAsker(_nats->url()).fetchAll("west", names);
  }

  static RowHeader headerOf(const StreamedRow& row) { return parseRowHeader(row.header).value(); }
  // Those of rows that name each other: the first one has `before` before it.
  static std::vector<Time> timesInOrder(const FetchedRows& fetched, RowName before) {
    std::vector<Time> times;
    for (const StreamedRow& each : fetched.rows) {
      const RowHeader header = headerOf(each);
      EXPECT_EQ(header.previous, before) << "of the row with time " << header.time;
      before = header.name;
      times.push_back(header.time);
    }
    return times;
  }

  const std::unique_ptr<NatsServer> _nats;
  LinkLog _linkLog;
  std::unique_ptr<RowPublisher> _publisher;
};

TEST_F(RowFetchesTest, WhoHasNothingGetsAllRowsAsTheyAreInTheStream) {
  keepRows(1, 3, 1'000);
  link();
  const std::vector<StreamedRow> streamed = readStream(_nats->url(), 3);
  const FetchedRows fetched = fetch();
  ASSERT_THAT(fetched.rows, SizeIs(3));
  for (std::size_t row = 0; row < 3; ++row) {
    EXPECT_EQ(fetched.rows[row].subject, streamed[row].subject);
    EXPECT_EQ(fetched.rows[row].message, streamed[row].message);
    EXPECT_EQ(headerOf(fetched.rows[row]).name, headerOf(streamed[row]).name);
    EXPECT_EQ(headerOf(fetched.rows[row]).source, "host1");
  }
  // A slow machine sends them in parts, of which the last one says how many rows it has.
  EXPECT_EQ(fetched.end->upTo, headerOf(streamed[2]).name);
  EXPECT_EQ(fetched.end->run, ownRun);
}

TEST_F(RowFetchesTest, OthersGetWhatIsBehindThatWhichTheyHave) {
  for (const Time time : {1, 2, 3, 4}) keepRows(1, 1, time);
  link();
  const RowName second = headerOf(fetch().rows[1]).name;
  const FetchedRows fetched = fetch({second});
  EXPECT_EQ(timesInOrder(fetched, second), (std::vector<Time>{3, 4}));
}

TEST_F(RowFetchesTest, WhoHasAllIsToldHowFarThatIs) {
  keepRows(1, 2, 1'000);
  link();
  const FetchEnd end = fetch().end.value();
  const FetchedRows fetched = fetch({end.upTo});
  EXPECT_THAT(fetched.rows, SizeIs(0));
  EXPECT_EQ(fetched.end, (FetchEnd{end.upTo, 0, true, ownRun}));
}

TEST_F(RowFetchesTest, ManyRowsComeInPartsThatJoin) {
  keepRows(1, 3'000, 1'000);
  link();
  const FetchedRows part = RowAsker(_nats->url()).fetch("west", "");
  ASSERT_TRUE(part.end.has_value());
  EXPECT_FALSE(part.end->isAll);
  EXPECT_EQ(part.end->rows, part.rows.size());
  EXPECT_EQ(part.end->upTo, headerOf(part.rows.back()).name);
  const FetchedRows fetched = fetch();
  EXPECT_THAT(fetched.rows, SizeIs(3'000));
  timesInOrder(fetched, headerOf(fetched.rows[0]).previous);
}

TEST_F(RowFetchesTest, TheFurthestOfTheEpochsCounts) {
  keepRows(1, 1, 1);
  link();
  const RowName first = headerOf(fetch().rows[0]).name;
  _publisher.reset();
  stop();
  start();
  keepRows(1, 1, 2);
  keepRows(1, 1, 3);
  link();
  const RowName second = headerOf(fetch().rows[1]).name;
  ASSERT_NE(first.epoch, second.epoch);
  const RowName unknown{newEpoch(), 1'000'000};
  EXPECT_EQ(timesInOrder(fetch({unknown, second, first}), second), std::vector<Time>{3});
  EXPECT_EQ(timesInOrder(fetch({first, unknown}), first), (std::vector<Time>{2, 3}));
  EXPECT_THAT(fetch({unknown}).rows, SizeIs(3)) << "whose rows are nowhere in the file";
}

// An older copy of the file is put in place: what was kept behind it is gone, and only the asker
// still has it.
TEST_F(RowFetchesTest, AnEpochThatWentFurtherElsewhereCountsUpToItsEndHere) {
  keepRows(1, 1, 1);
  stop();
  copyTo(path() + "-copy");
  start();
  keepRows(1, 1, 2);
  stop();
  start();
  keepRows(1, 2, 3);
  const RowName lost{_store->epoch(), _store->figures().position};
  stop();
  putInPlace(path() + "-copy");
  start();
  keepRows(1, 2, 4);
  link();
  const FetchedRows all = fetch();
  ASSERT_THAT(all.rows, SizeIs(3));
  RowName further = headerOf(all.rows[0]).name;
  const RowName end = headerOf(all.rows[1]).previous;
  further.number += 100;
  EXPECT_EQ(timesInOrder(fetch({lost, further}), end), (std::vector<Time>{4, 4}));
}

TEST_F(RowFetchesTest, WhatCannotBeReadIsAnsweredByASentence) {
  link();
  EXPECT_THAT(RowAsker(_nats->url()).fetch("west", "all of them, please").error,
              HasSubstr("each line is to be EPOCH NUMBER"));
}

TEST_F(RowFetchesTest, NothingIsSentWhereRowsAreReadButToInboxes) {
  keepRows(1, 1, 1);
  link();
  RowAsker asker(_nats->url());
  asker.fetch("west", "");
  asker.askFor("west", "", "zord.rows.west.HOSTMON.load");
  EXPECT_THAT(asker.fetchAll("west", {}).rows, SizeIs(1)) << "after the other request";
  EXPECT_THAT(readStream(_nats->url(), 1), SizeIs(1));
}

TEST_F(RowFetchesTest, NobodyAnswersForASiteThatIsAway) {
  RowAsker asker(_nats->url());
  asker.ask("west", "");
  const FetchedRows fetched = asker.answer();
  EXPECT_FALSE(fetched.end.has_value());
  EXPECT_EQ(fetched.error, "");
}

class RowFetchesRightsTest : public RowFetchesTest {
 protected:
  RowFetchesRightsTest()
      : RowFetchesTest({.more = R"(
authorization {
  users: [
    {user: west, password: west, permissions: {
      publish: ["zord.rows.west.>", "$JS.API.STREAM.INFO.ZORD_ROWS", "$JS.API.STREAM.CREATE.ZORD_ROWS",
                "_INBOX.*.*.west.*"],
      subscribe: ["_INBOX.>", "zord.fetch.west"]}},
    {user: mute, password: mute, permissions: {
      publish: ["zord.rows.west.>", "$JS.API.STREAM.INFO.ZORD_ROWS", "$JS.API.STREAM.CREATE.ZORD_ROWS"],
      subscribe: ["_INBOX.>", "zord.fetch.west"]}},
    {user: hub, password: hub}
  ]
})"}) {}

  std::string urlOfHub() const {
    return "nats://hub:hub@127.0.0.1:" + std::to_string(_nats->port());
  }
};

TEST_F(RowFetchesRightsTest, AUserWhoMayOnlyAnswerIsEnough) {
  keepRows(1, 2'000, 1);
  link({"west", "west"});
  EXPECT_THAT(RowAsker(urlOfHub()).fetchAll("west", {}).rows, SizeIs(2'000));
}

TEST_F(RowFetchesRightsTest, WhoMayNotAnswerStillPublishes) {
  link({"mute", "mute"});
  RowAsker asker(urlOfHub());
  const auto isRefused = [&] {
    asker.ask("west", "");
    return _nats->log().find("Permissions Violation") != std::string::npos ||
           _nats->log().find("Publish Violation") != std::string::npos;
  };
  ASSERT_TRUE(waitUntil(isRefused, linkPatience)) << _nats->log();
  keepRows(1, 1, 1);
  EXPECT_THAT(readStream(urlOfHub(), 1), SizeIs(1));
  const auto isPublished = [&] {
    return _publisher->figures().published == _store->figures().position;
  };
  EXPECT_TRUE(waitUntil(isPublished, linkPatience));
  EXPECT_THAT(_linkLog.takeLines(), Each(Not(HasSubstr("may not"))));
}

}  // namespace
}  // namespace dch::testkit
