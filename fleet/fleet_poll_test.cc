// `ddhost fleet poll` as a user runs it: a real ddhost process polling real ddsim processes
// and publishing to a real mosquitto broker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fleet/mqtt.h"
#include "platform/history/history.h"
#include "testing/child_process.h"
#include "testing/ddsim_process.h"
#include "testing/mosquitto_broker.h"
#include "testing/mqtt_subscriber.h"

namespace gnx::fleet {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;
using gnx::testing::ChildProcess;
using gnx::testing::DdsimProcess;
using gnx::testing::MqttMessage;
using gnx::testing::MqttSubscriber;
using namespace std::chrono_literals;

// Throws if a payload is not JSON, so a test fails loudly on a malformed publish.
Json Payload(const MqttMessage& m) { return Json::parse(m.payload); }

// True when any message in `all` carries exactly this topic.
bool Has(const std::vector<MqttMessage>& all, const std::string& topic) {
  return std::any_of(all.begin(), all.end(), [&](const MqttMessage& m) { return m.topic == topic; });
}

// The topic of the transmitter with device id `id` (ddsim's manufacturer and device type).
std::string Topic(int id, const char* kind) { return DeviceTopic(0x5A, 0x09, static_cast<std::uint32_t>(id), kind); }

// Each test gets a running broker and a temporary folder; simulated devices are added with
// StartDevice, and the inventory file is rebuilt from them whenever Poll starts a poller.
class FleetPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / "fleet";
    std::filesystem::create_directories(dir_);
    // Every test needs the broker, so its log is shown if it did not start.
    ASSERT_TRUE(broker_.running()) << broker_.Log();
  }
  // A transmitter with device id `id` and tag PT-<id>; `at` to start one again where it was.
  void StartDevice(int id, const std::string& at = "127.0.0.1:0") {
    // Port 0 lets the simulator choose a free port; the address it really bound is read from its
    // ready line. Assigning to sims_[id] replaces a stopped simulator with the same device id.
    sims_[id] = std::make_unique<DdsimProcess>(std::vector<std::string>{
        "--hartip", at, "--device-id", std::to_string(id), "--tag", "PT-" + std::to_string(id)});
    const std::string where = DdsimProcess::HartIpAt(sims_[id]->ReadyLine());
    ASSERT_NE(where, "");
    // uris_ is keyed by device id, so a restarted device keeps its single inventory entry.
    uris_[id] = "hartip://" + where;
  }
  std::string Inventory() {
    Json devices = Json::array();
    // Entries follow device id order, because uris_ is a std::map.
    for (const auto& [id, uri] : uris_) devices.push_back({{"uri", uri}, {"tag", "PT-" + std::to_string(id)}});
    std::string path = (dir_ / "inventory.json").string();
    std::ofstream(path) << Json{{"devices", devices}}.dump();
    return path;
  }
  std::unique_ptr<ChildProcess> Poll(std::vector<std::string> more) {
    // A short transaction timeout of 0.3 s lets a lost device be noticed quickly; tests add flags
    // such as --count, --interval or --shard through `more`.
    std::vector<std::string> args{GNX_DDHOST_FILE, "fleet",       "poll",      "--inventory", Inventory(),
                                  "--mqtt",        broker_.url(), "--timeout", "0.3"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(args, ChildProcess::Errors::kWithOutput);
  }
  // The last message on `topic` whose payload `match` accepts, waiting up to 20 s.
  static std::optional<Json> Latest(MqttSubscriber& sub, const std::string& topic,
                                    const std::function<bool(const Json&)>& match) {
    std::optional<Json> found;
    // The predicate rescans every message received so far on each call, so `found` ends as the
    // last matching one and not the first.
    sub.Wait(
        [&](const std::vector<MqttMessage>& all) {
          for (const auto& m : all) {
            if (m.topic == topic && match(Payload(m))) found = Payload(m);
          }
          return found.has_value();
        },
        20s);
    return found;
  }

  // Waits until the poller has printed `more` round lines beyond those it printed so far.
  static void WaitForRounds(ChildProcess& poller, int more) {
    // Waits for at least one line, so a poller that has printed nothing yet is not read as being
    // at round 0 too early.
    poller.WaitFor("\n", 1s);
    const std::string& out = poller.output();
    const auto last = out.rfind("round ");
    // std::stoi stops at the ':' after the number; for example, if the last line read is "round 5:
    // ..." and `more` is 3, the wait is for "round 8:".
    const int now = last == std::string::npos ? 0 : std::stoi(out.substr(last + 6));
    EXPECT_TRUE(poller.WaitFor("round " + std::to_string(now + more) + ":", 20s)) << out;
  }

  std::filesystem::path dir_;
  gnx::testing::MosquittoBroker broker_;
  std::map<int, std::unique_ptr<DdsimProcess>> sims_;
  std::map<int, std::string> uris_;
};

// With --count 2 the poller runs two rounds and exits 0; the state it published must then be
// retained, one message per device, for a subscriber that connects afterwards.
TEST_F(FleetPollTest, RetainedStatesWithValuesAndUnitsOnePerDevice) {
  StartDevice(0x101);
  StartDevice(0x102);
  auto poller = Poll({"--count", "2", "--interval", "0.1"});
  poller->ReadToEnd(30s);
  ASSERT_EQ(poller->Wait(5s), 0) << poller->output();
  EXPECT_THAT(poller->output(), HasSubstr("round 2: 2 answering, 0 failing"));
  // A subscriber coming afterwards gets what the broker retained.
  MqttSubscriber late(broker_.port());
  ASSERT_TRUE(late.subscribed());
  ASSERT_TRUE(late.Wait(
      [](const auto& all) { return Has(all, Topic(0x101, "state")) && Has(all, Topic(0x102, "state")); }, 10s))
      << poller->output();
  for (int id : {0x101, 0x102}) {
    SCOPED_TRACE(id);
    const auto states = late.On(Topic(id, "state"));
    // A retained topic is delivered once to a new subscriber, so exactly one state per device also
    // shows that no stale second copy is kept.
    ASSERT_EQ(states.size(), 1U);
    EXPECT_TRUE(states[0].retained);
    const Json s = Payload(states[0]);
    EXPECT_EQ(s["tag"], "PT-" + std::to_string(id));
    EXPECT_EQ(s["online"], true);
    // The first published value carries a number and the unit mA.
    EXPECT_EQ(s["values"][0]["unit"], "mA") << s.dump();
    EXPECT_TRUE(s["values"][0]["value"].is_number());
  }
}

// Stopping one simulator must produce a "lost" event and an offline state for that device only;
// starting it again at the same address must produce "found".
TEST_F(FleetPollTest, ALostDeviceTurnsItsStateOfflineAndIsFoundAgain) {
  StartDevice(0x101);
  StartDevice(0x102);
  MqttSubscriber sub(broker_.port());
  auto poller = Poll({"--interval", "0.1"});
  ASSERT_TRUE(Latest(sub, Topic(0x102, "state"), [](const Json& s) { return s["online"] == true; }))
      << poller->output();
  // The address without its scheme, so the device can be restarted exactly where the inventory
  // says it is.
  const std::string at = uris_[0x102].substr(std::string("hartip://").size());
  ASSERT_EQ(sims_[0x102]->Stop(), 0);
  ASSERT_TRUE(Latest(sub, Topic(0x102, "event"), [](const Json& e) { return e["event"] == "lost"; }));
  ASSERT_TRUE(Latest(sub, Topic(0x102, "state"), [](const Json& s) { return s["online"] == false; }));
  StartDevice(0x102, at);
  ASSERT_TRUE(Latest(sub, Topic(0x102, "event"), [](const Json& e) { return e["event"] == "found"; }))
      << poller->output();
  // Events appear only on changes of reachability, so the device that never stopped must have
  // none.
  EXPECT_TRUE(sub.On(Topic(0x101, "event")).empty()) << "the other device answered all along";
  // SIGTERM must end the poller cleanly with status 0, and the state left retained is the device's
  // latest, online again.
  poller->Signal(SIGTERM);
  EXPECT_EQ(poller->Wait(10s), 0) << poller->output();
  MqttSubscriber late(broker_.port());
  ASSERT_TRUE(late.Wait([](const auto& all) { return Has(all, Topic(0x102, "state")); }, 10s));
  EXPECT_EQ(Payload(late.On(Topic(0x102, "state")).back())["online"], true) << "the latest state is retained";
}

// While the broker is down the poller keeps polling, and after a restart the retained state must
// be the newest one, not what the broker held before it went away.
TEST_F(FleetPollTest, AfterTheBrokerRestartsTheRetainedStateIsTheLatest) {
  StartDevice(0x101);
  auto poller = Poll({"--interval", "0.1"});
  {
    // This subscriber lives in its own scope, so it is gone before the broker is killed.
    MqttSubscriber sub(broker_.port());
    ASSERT_TRUE(Latest(sub, Topic(0x101, "state"), [](const Json& s) { return s["online"] == true; }));
  }
  ASSERT_TRUE(broker_.Kill());
  // While the broker is away the device's configuration changes: its status says so.
  ChildProcess write({GNX_DDHOST_FILE, "write", "--device", uris_[0x101], "pressure_damping=2.5"},
                     ChildProcess::Errors::kWithOutput);
  write.ReadToEnd(20s);
  ASSERT_EQ(write.Wait(5s), 0) << write.output();
  // Three more rounds complete with no broker, so the status change is polled before the broker
  // returns.
  WaitForRounds(*poller, 3);  // polled without a broker
  ASSERT_TRUE(broker_.Restart()) << broker_.Log();
  MqttSubscriber sub(broker_.port());
  // The test passes only on a state carrying the status set by the write; a state from before the
  // write does not match.
  EXPECT_TRUE(Latest(sub, Topic(0x101, "state"), [](const Json& s) { return s["status"]["device_status"] == 0x40; }))
      << poller->output() << broker_.Log();
}

// SIGKILL gives the poller no chance to publish anything itself, so the offline status can only
// come from the last will it registered with the broker.
TEST_F(FleetPollTest, AKilledPollerLeavesItsLastWill) {
  StartDevice(0x101);
  MqttSubscriber sub(broker_.port());
  auto poller = Poll({"--interval", "0.1", "--client-id", "poller-k"});
  const std::string status = PollerTopic("poller-k");
  ASSERT_TRUE(Latest(sub, status, [](const Json& s) { return s["online"] == true; })) << poller->output();
  poller->Signal(SIGKILL);
  EXPECT_TRUE(Latest(sub, status, [](const Json& s) { return s["online"] == false; })) << broker_.Log();
}

// Two pollers share six devices by --shard and one history store; each device's state must come
// from exactly one of them, and a change added to the store must be published once.
TEST_F(FleetPollTest, TwoShardsPollEveryDeviceOnceAndPublishTheStoresChanges) {
  for (int id = 0x201; id <= 0x206; ++id) StartDevice(id);
  const std::string store = "sqlite:" + (dir_ / "history.sqlite").string();
  MqttSubscriber sub(broker_.port());
  auto one = Poll({"--shard", "1/2", "--interval", "0.1", "--history", store, "--client-id", "shard-1"});
  auto two = Poll({"--shard", "2/2", "--interval", "0.1", "--history", store, "--client-id", "shard-2"});
  ASSERT_TRUE(sub.Wait(
      [](const auto& all) {
        std::set<std::string> topics;
        for (const auto& m : all) {
          if (m.topic.ends_with("/state")) topics.insert(m.topic);
        }
        // Stops waiting once all six devices have published at least one state.
        return topics.size() == 6;
      },
      20s))
      << one->output() << two->output();
  std::map<std::string, std::set<std::string>> pollers;  // device topic -> who published its states
  for (const auto& m : sub.On()) {
    if (m.topic.ends_with("/state")) pollers[m.topic].insert(Payload(m)["poller"].get<std::string>());
  }
  ASSERT_EQ(pollers.size(), 6U);
  std::set<std::string> used;
  for (const auto& [topic, by] : pollers) {
    EXPECT_EQ(by.size(), 1U) << topic << " polled twice";
    used.insert(by.begin(), by.end());
  }
  // Both shards must have received some devices, otherwise one poller would be idle.
  EXPECT_EQ(used, (std::set<std::string>{"shard-1", "shard-2"})) << "six devices hash into both shares";
  // A change recorded in the store reaches the broker through the poller of that device.
  history::OpenStore(store)->Append({{.at = std::chrono::system_clock::now(),
                                      .device_id = "0x000203",
                                      .tag = "PT-515",
                                      .variable = "pressure_damping",
                                      .old_value = "0.0",
                                      .new_value = "2.5",
                                      .unit = "s",
                                      .verb = "write",
                                      .user = "op",
                                      .response_code = 0}});
  const auto change = Latest(sub, Topic(0x203, "event"), [](const Json& e) { return e["event"] == "change"; });
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["variable"], "pressure_damping");
  EXPECT_EQ((*change)["new"], "2.5");
  EXPECT_EQ((*change)["user"], "op");
  // One more second must pass with no second change event, so the change is not published by both
  // pollers even though both read the same store.
  EXPECT_FALSE(sub.Wait(
      [](const auto& all) {
        int changes = 0;
        for (const auto& m : all) changes += m.topic.ends_with("/event") && Payload(m)["event"] == "change";
        return changes > 1;
      },
      1s))
      << "published once, by one poller";
}

// A broker that lets in only a user with a client certificate: the poller gets there with the
// user, its password from the environment and the TLS files, and not with a wrong password.
TEST(FleetPollAccessTest, UserPasswordAndTlsFilesReachTheBroker) {
  // A broker that needs a user, a password and a client certificate over TLS.
  gnx::testing::MosquittoBroker broker(
      {.user = "poller", .password = "s3cret", .tls = true, .client_certificates = true});
  ASSERT_TRUE(broker.running()) << broker.Log();
  // Device id 769 is 0x301, the id whose state topic is checked below.
  DdsimProcess sim({"--hartip", "127.0.0.1:0", "--device-id", "769", "--tag", "PT-769"});
  const std::string at = DdsimProcess::HartIpAt(sim.ReadyLine());
  ASSERT_NE(at, "");
  const auto dir = std::filesystem::path(::testing::TempDir()) / "access";
  std::filesystem::create_directories(dir);
  const std::string inventory = (dir / "inventory.json").string();
  std::ofstream(inventory) << Json{{"devices", {{{"uri", "hartip://" + at}}}}}.dump();
  struct Case {
    const char* password;
    bool let_in;
  };
  // The wrong password comes first; the poller is expected to exit 0 in both cases, so only the
  // presence of a state on the broker tells the two cases apart.
  for (const Case& c : {Case{"wrong", false}, Case{"s3cret", true}}) {
    SCOPED_TRACE(c.password);
    // The password reaches the poller only through the GNX_MQTT_PASSWORD environment variable set
    // by env, never on its command line.
    ChildProcess poller({"/usr/bin/env",
                         std::string("GNX_MQTT_PASSWORD=") + c.password,
                         GNX_DDHOST_FILE,
                         "fleet",
                         "poll",
                         "--inventory",
                         inventory,
                         "--count",
                         "2",
                         "--interval",
                         "0.2",
                         "--mqtt",
                         broker.tls_url(),
                         "--mqtt-user",
                         "poller",
                         "--mqtt-ca",
                         broker.ca_file(),
                         "--mqtt-cert",
                         broker.client_cert_file(),
                         "--mqtt-key",
                         broker.client_key_file(),
                         "--client-id",
                         std::string("access-") + c.password},
                        ChildProcess::Errors::kWithOutput);
    poller.ReadToEnd(30s);
    ASSERT_EQ(poller.Wait(10s), 0) << poller.output();
    // The subscriber uses the right credentials, so it can always read; it only shows what the
    // poller managed to publish.
    MqttSubscriber late(broker.port(), "gnx/#", "poller", "s3cret");
    ASSERT_TRUE(late.subscribed());
    // Waits up to 10 s for a state when the poller should get in; when it should be refused, 1 s
    // without a state is enough to pass.
    EXPECT_EQ(late.Wait([](const auto& all) { return Has(all, Topic(0x301, "state")); }, c.let_in ? 10s : 1s), c.let_in)
        << poller.output() << broker.Log();
  }
}

}  // namespace
}  // namespace gnx::fleet
