// What the user of a hub has to be allowed.
#include <gmock/gmock.h>

#include "dch/testkit/collector_test.h"

namespace dch::testkit {
namespace {

using ::testing::ElementsAre;

class CollectorRightsTest : public CollectorTest {
 protected:
  CollectorRightsTest()
      : CollectorTest(R"(
authorization {
  users: [
    {user: all, password: all},
    {user: hub, password: hub, permissions: {
      publish: ["zord.rows.hub.>", "zord.fetch.*", "_INBOX.*.*.hub.*", "$JS.API.STREAM.INFO.ZORD_ROWS",
                "$JS.API.CONSUMER.CREATE.ZORD_ROWS", "$JS.API.CONSUMER.INFO.ZORD_ROWS.*",
                "$JS.API.CONSUMER.DELETE.ZORD_ROWS.*", "$JS.FC.ZORD_ROWS.>"]
      subscribe: ["_INBOX.hub.>", "zord.fetch.hub"]}}
  ]
})") {}

  std::string adminUrl() const {
    return "nats://all:all@127.0.0.1:" + std::to_string(_nats.port());
  }
};

// The stream lacks rows 2, 4 and 5; the site has row 2.
TEST_F(CollectorRightsTest, ToReadTheStreamAndToAskTheSitesIsEnough) {
  askJetStream(adminUrl(), "CREATE");
  ScriptedSite west(adminUrl(), "west");
  west.setScript([&](const Question& question) { return west.fileAnswer(question, 3); });
  west.publish({1, 3, 6});
  collect(LinkUser{"hub", "hub"});
  sayIsAlone("west", west.nameOf(1).epoch);
  ASSERT_TRUE(waitUntilKept("west", 4));
  EXPECT_THAT(kept("west"), ElementsAre("row 1", "row 2", "row 3", "row 6"));
  EXPECT_TRUE(waitUntil([&] { return figures().rowsAfterGaps == 1; }, linkPatience));
  EXPECT_EQ(timesTold("may not"), 0u);
  EXPECT_EQ(_nats.log().find("Violation"), std::string::npos) << _nats.log();
}

}  // namespace
}  // namespace dch::testkit
