/*
 * Checks the fleet poller against two ddsim processes that serve HART-IP, catching every publish
 * call and filtering the messages by topic ending and event name. Each test builds a Poller from
 * the fixture's model, an inventory made from the processes' addresses and the Fast options. It
 * then runs rounds and checks the RoundReport and what was published. Take empties the collected
 * messages between phases, so later checks see only what the rounds after it published.
 */
#include "fleet/poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fleet/model.h"
#include "testing/child_process.h"
#include "testing/ddsim_process.h"
#include "testing/module_fixture.h"

namespace gnx::fleet {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

struct Message {
  std::string topic;
  Json payload;
  bool retained = false;
};

// What the poller hands its publisher, kept in order.
class Published {
 public:
  // Only publish is set, so the poller gets no history changes and sends no change events. The
  // lambda captures this, so the Published must outlive any poller given these sinks. The lock
  // lets publish be called from several threads, and Json::parse throws on a payload that is not
  // JSON, which fails the test.
  PollSinks Sinks() {
    return {.publish = [this](const std::string& topic, const std::string& payload, bool retained) {
      const std::lock_guard lock(mutex_);
      messages_.push_back({topic, Json::parse(payload), retained});
    }};
  }
  // Returns everything collected so far and leaves the list empty, so the next Take sees only
  // newer messages.
  std::vector<Message> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Message> messages_;
};

// An empty event matches on the topic ending alone. Otherwise a message without an "event" field
// reads as "" and never matches a named event.
std::vector<Message> Of(const std::vector<Message>& messages, const std::string& topic_end, const char* event = "") {
  std::vector<Message> found;
  for (const auto& m : messages) {
    if (m.topic.ends_with(topic_end) && (*event == '\0' || m.payload.value("event", "") == event)) found.push_back(m);
  }
  return found;
}

// Two transmitters on two ddsim processes: PT-1 at poll 0, PT-2 at poll 2.
class PollerTest : public gnx::testing::ModuleTest {
 protected:
  // Device ids 257 and 258 are 0x000101 and 0x000102, the ids in the topics the tests filter on.
  // The second device answers at polling address 2, the `?poll=2` that Devices gives it.
  void SetUp() override {
    one_ = Start({"--device-id", "257", "--tag", "PT-1"});
    two_ = Start({"--device-id", "258", "--tag", "PT-2", "--poll", "2"});
    model_ = std::make_unique<Model>(host(), "en");
  }
  // Port 0 lets the system choose a free port. The address read back from the ready line is
  // appended to addresses_, so index 0 is the first device and index 1 the second. Passing an
  // earlier address restarts a device where the poller already looks for it.
  std::unique_ptr<gnx::testing::DdsimProcess> Start(std::vector<std::string> args,
                                                    const std::string& at = "127.0.0.1:0") {
    args.insert(args.end(), {"--hartip", at});
    auto sim = std::make_unique<gnx::testing::DdsimProcess>(args);
    const std::string where = gnx::testing::DdsimProcess::HartIpAt(sim->ReadyLine());
    EXPECT_NE(where, "") << "ddsim did not start";
    addresses_.push_back(where);
    return sim;
  }
  // tag_one lets a test give the first device a tag it does not have.
  std::vector<InventoryDevice> Devices(const std::string& tag_one = "PT-1") {
    return ParseInventory(R"({"devices": [{"uri": "hartip://)" + addresses_[0] + R"(", "tag": ")" + tag_one +
                              R"("}, {"uri": "hartip://)" + addresses_[1] + R"(?poll=2", "tag": "PT-2"}]})",
                          ".", "test")
        .devices;
  }
  // With no retries and a 300 ms timeout, a silent device fails quickly. A 1 ms interval keeps
  // backoffs, counted in rounds, short in wall time. A state_every of 1000 means no periodic state
  // falls within a test, so every state seen comes from a change.
  static PollOptions Fast() {
    return {.concurrency = 2,
            .timeout = std::chrono::milliseconds(300),
            .retries = 0,
            .interval = std::chrono::milliseconds(1),
            .lost_after = 2,
            .state_every = 1000};
  }

  std::unique_ptr<gnx::testing::DdsimProcess> one_, two_;
  std::vector<std::string> addresses_;
  std::unique_ptr<Model> model_;
  Published published_;
  const hart::AbortCheck never_ = [] { return false; };
};

TEST_F(PollerTest, PublishesOneRetainedStatePerDeviceWithValuesUnitsAndStatus) {
  Poller poller(*model_, Devices(), Fast(), published_.Sinks());
  const RoundReport round = poller.Round(never_);
  EXPECT_EQ(round.answering, 2) << ::testing::PrintToString(round.errors);
  EXPECT_EQ(round.failing + round.skipped + round.wrong, 0);
  const auto messages = published_.Take();
  const auto states = Of(messages, "/state");
  ASSERT_EQ(states.size(), 2U);
  for (const auto& [id, tag] : {std::pair{"000101", "PT-1"}, std::pair{"000102", "PT-2"}}) {
    SCOPED_TRACE(tag);
    const std::string wanted = tag;
    auto state =
        std::find_if(states.begin(), states.end(), [&](const Message& m) { return m.payload["tag"] == wanted; });
    ASSERT_NE(state, states.end());
    EXPECT_TRUE(state->retained);
    EXPECT_THAT(state->topic, ::testing::MatchesRegex("gnx/v1/[0-9A-F]{2}/[0-9A-F]{2}/" + std::string(id) + "/state"));
    const Json& s = state->payload;
    EXPECT_EQ(s["online"], true);
    EXPECT_EQ(s["device_id"], "0x" + std::string(id));
    ASSERT_GE(s["values"].size(), 3U) << s.dump();
    int with_unit = 0;
    for (const auto& v : s["values"]) {
      EXPECT_TRUE(v["value"].is_number()) << v.dump();
      EXPECT_NE(v["label"], "") << v.dump();
      with_unit += !v["unit"].get<std::string>().empty();
    }
    EXPECT_EQ(with_unit, static_cast<int>(s["values"].size())) << "every value of command 3 has a unit: " << s.dump();
    EXPECT_EQ(s["status"]["command48"].get<std::string>().size(), 8U) << "read on the first round: " << s.dump();
    EXPECT_GT(s["time"].get<std::int64_t>(), 0);
  }
  // Nothing changed: the next round publishes no state.
  EXPECT_EQ(poller.Round(never_).answering, 2);
  // The second round finds nothing changed, and the periodic state is 1000 rounds away, so no
  // state is published.
  EXPECT_EQ(Of(published_.Take(), "/state").size(), 0U);
}

TEST_F(PollerTest, AWrongTagIsReportedAndTheDeviceNeverPolledAgain) {
  Poller poller(*model_, Devices("PT-9"), Fast(), published_.Sinks());
  // The second device answers, and the first is identified with tag PT-1 and counted wrong.
  const RoundReport first = poller.Round(never_);
  EXPECT_EQ(first.answering, 1);
  EXPECT_EQ(first.wrong, 1);
  ASSERT_EQ(first.errors.size(), 1U);
  EXPECT_THAT(first.errors[0], HasSubstr("tag PT-1, the inventory names PT-9"));
  const auto messages = published_.Take();
  EXPECT_EQ(Of(messages, "000101/event", "wrong-device").size(), 1U);
  EXPECT_EQ(Of(messages, "000101/state").size(), 0U) << "a wrong device has no state";
  const RoundReport second = poller.Round(never_);
  EXPECT_EQ(second.wrong, 1);
  // The wrong device still counts in the report but is not asked again, so it adds no error.
  EXPECT_TRUE(second.errors.empty()) << "not asked again";
}

TEST_F(PollerTest, ADeviceThatStopsAnsweringIsLostThenFound) {
  Poller poller(*model_, Devices(), Fast(), published_.Sinks());
  ASSERT_EQ(poller.Round(never_).answering, 2);
  published_.Take();
  ASSERT_EQ(two_->Stop(), 0);
  // Fails twice (the backoff lets the second try come the round after), then is lost.
  RoundReport round = poller.Round(never_);
  EXPECT_EQ(round.failing, 1);
  EXPECT_THAT(round.errors.at(0), HasSubstr("device 1"));
  // Each pass drains the messages. Ten rounds is the limit for the lost event to appear.
  while (Of(published_.Take(), "000102/event", "lost").empty()) {
    ASSERT_LT(round.round, 10) << "never lost";
    round = poller.Round(never_);
  }
  // Lost: the state says so (published with the event).
  two_ = Start({"--device-id", "258", "--tag", "PT-2", "--poll", "2"}, addresses_[1]);
  std::vector<Message> messages;
  // Up to 200 rounds, because after the failures the backoff may put the next try several rounds
  // off. Messages from every round are kept so the states before "found" can be checked too.
  for (int i = 0; i < 200 && Of(messages, "000102/event", "found").empty(); ++i) {
    poller.Round(never_);
    auto more = published_.Take();
    messages.insert(messages.end(), more.begin(), more.end());
  }
  ASSERT_EQ(Of(messages, "000102/event", "found").size(), 1U);
  const auto states = Of(messages, "000102/state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().payload["online"], true);
  EXPECT_TRUE(Of(messages, "000101/event", "lost").empty()) << "the other device answered all along";
}

TEST_F(PollerTest, AWriteRaisesConfigurationChangedAsEvents) {
  Poller poller(*model_, Devices(), Fast(), published_.Sinks());
  ASSERT_EQ(poller.Round(never_).answering, 2);
  published_.Take();
  // The write goes to the first device only, through the ddhost tool.
  gnx::testing::ChildProcess write(
      {GNX_DDHOST_FILE, "write", "--device=hartip://" + addresses_[0], "pressure_damping=2.5"},
      gnx::testing::ChildProcess::Errors::kWithOutput);
  write.ReadToEnd(std::chrono::seconds(20));
  ASSERT_EQ(write.Wait(std::chrono::seconds(5)), 0) << write.output();
  ASSERT_EQ(poller.Round(never_).answering, 2);
  const auto messages = published_.Take();
  const auto status = Of(messages, "000101/event", "status");
  ASSERT_EQ(status.size(), 1U);
  EXPECT_EQ(status[0].payload["raised"].at(0)["mask"], 0x40) << status[0].payload.dump();
  EXPECT_EQ(Of(messages, "000101/event", "configuration-changed").size(), 1U);
  const auto state = Of(messages, "000101/state");
  ASSERT_EQ(state.size(), 1U) << "a status change publishes the state";
  EXPECT_EQ(state[0].payload["status"]["device_status"], 0x40);
  // The prefix "000102/" matches every topic of the second device, states and events alike.
  EXPECT_TRUE(Of(messages, "000102/").empty()) << "the other device did not change";
}

}  // namespace
}  // namespace gnx::fleet
