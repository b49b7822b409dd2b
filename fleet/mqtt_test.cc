/*
 * Exercises fleet::Publisher end to end. Apart from the pure topic and option checks, each test
 * starts its own mosquitto broker through MosquittoBroker and publishes through a Publisher. It
 * observes what the broker forwards through MqttSubscriber instances, often adding a "late" one
 * subscribed afterwards that sees only what the broker retained. Tests stop, kill, restart or
 * reconfigure the broker mid-test to drive the publisher's holding, superseding, dropping and
 * reconnection paths. PublisherStats, polled through WaitForStats, is checked against the counts
 * each scenario must produce.
 */
#include "fleet/mqtt.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "gnx/error.h"
#include "gtest/gtest.h"
#include "testing/mosquitto_broker.h"
#include "testing/mqtt_subscriber.h"

namespace gnx::fleet {
namespace {

using gnx::testing::BrokerOptions;
using gnx::testing::MosquittoBroker;
using gnx::testing::MqttMessage;
using gnx::testing::MqttSubscriber;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// With exceptions off, a malformed payload parses to a discarded value rather than throwing, so
// callers can index it and matchers reject it through is_object.
Json Parsed(const MqttMessage& m) { return Json::parse(m.payload, nullptr, /*allow_exceptions=*/false); }

// A matcher for MqttSubscriber::WaitFor: the payload's JSON has `key` equal to `value`.
MqttSubscriber::Match Has(const std::string& key, const Json& value) {
  // Captures key and value by copy, so the matcher stays valid after the caller's arguments are
  // gone.
  return [=](const MqttMessage& m) {
    const Json j = Parsed(m);
    return j.is_object() && j.contains(key) && j[key] == value;
  };
}

// Waits until `done` holds for the publisher's stats.
bool WaitForStats(const Publisher& p, const std::function<bool(const PublisherStats&)>& done,
                  std::chrono::milliseconds timeout = 10s) {
  // Polls every 10 ms. `done` is checked before the deadline, so a condition that already holds
  // returns true even with a zero timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(p.stats())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(MqttTopicsTest, DeviceAndPollerTopics) {
  // Each code is zero-padded to its width: 0x01 gives "01", and the 24-bit id 0x000003 gives
  // "000003".
  EXPECT_EQ(DeviceTopic(0x5A, 0xB2, 0x0A1B2C, "state"), "gnx/v1/5A/B2/0A1B2C/state");
  EXPECT_EQ(DeviceTopic(0x01, 0x02, 0x000003, "event"), "gnx/v1/01/02/000003/event");
  EXPECT_EQ(PollerTopic("poller-1"), "gnx/v1/pollers/poller-1/status");
}

// Every case must make the constructor throw gnx::Error from source "mqtt", with a message quoting
// the offending part, such as the unusable URL or the missing file's path.
TEST(MqttOptionsTest, RefusesWhatItCannotUseNamingIt) {
  struct Case {
    MqttOptions options;
    const char* says;
  };
  const Case cases[] = {
      {{.url = "http://broker", .client_id = "p"}, "http://broker"},
      {{.url = "mqtt://", .client_id = "p"}, "names no host"},
      {{.url = "mqtt://user@:1883", .client_id = "p"}, "names no host"},
      {{.url = "mqtt://broker:0", .client_id = "p"}, "bad port"},
      {{.url = "mqtt://broker:65536", .client_id = "p"}, "bad port"},
      {{.url = "mqtt://broker:18a3", .client_id = "p"}, "bad port"},
      {{.url = "mqtt://broker:", .client_id = "p"}, "bad port"},
      {{.url = "mqtt://[::1", .client_id = "p"}, "bad host"},
      {{.url = "mqtt://broker/topic", .client_id = "p"}, "has a path"},
      {{.url = "mqtt://us%zzer:pw@broker", .client_id = "p"}, "%-escape"},
      {{.url = "mqtt://broker", .client_id = ""}, "needs an id"},
      {{.url = "mqtt://broker", .client_id = "p", .ca_file = "ca.crt"}, "mqtts://"},
      {{.url = "mqtts://broker", .client_id = "p", .ca_file = "/nonexistent/ca.crt"}, "/nonexistent/ca.crt"},
      {{.url = "mqtts://broker", .client_id = "p", .cert_file = "/nonexistent/c.crt"}, "/nonexistent/c.crt"},
      {{.url = "mqtts://broker", .client_id = "p", .cert_file = "/dev/null"}, "needs its key"},
      {{.url = "mqtt://broker", .client_id = "p", .keepalive_s = 2}, "keep-alive"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's URL and expected text, since one loop runs all the cases.
    SCOPED_TRACE(c.options.url + " " + c.says);
    try {
      Publisher p(c.options);
      // Reached only when construction did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const gnx::Error& e) {
      EXPECT_EQ(e.source(), "mqtt");
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(MqttOptionsTest, RefusesTopicsNoBrokerTakes) {
  // Nothing listens on port 1, so this publisher never connects; topic checks must therefore
  // happen inside Publish itself, not at delivery.
  Publisher p({.url = "mqtt://127.0.0.1:1", .client_id = "p"});
  for (const char* topic : {"", "gnx/+/state", "gnx/#"}) {
    SCOPED_TRACE(topic);
    // Empty topics and the wildcards + and # are refused on publishing.
    EXPECT_THROW(p.Publish(topic, "{}", false), gnx::Error);
  }
  // Refused topics are not counted as published.
  EXPECT_EQ(p.stats().published, 0U);
}

class MqttBrokerTest : public ::testing::Test {
 protected:
  // Fails every broker test early, with the broker's log, when mosquitto did not start.
  void SetUp() override { ASSERT_TRUE(broker_.running()) << broker_.Log(); }
  // Each test passes its own client id, which also names that publisher's status topic, so tests
  // never read each other's status.
  MqttOptions Options(const std::string& id) const { return {.url = broker_.url(), .client_id = id}; }

  MosquittoBroker broker_;
};

TEST_F(MqttBrokerTest, LateSubscriberGetsTheNewestRetainedStateAndThePollerOnline) {
  Publisher out(Options("poller-late"));
  // Three retained values on one topic: the broker keeps only the last, so the late subscriber
  // must see value 3.
  for (int v = 1; v <= 3; ++v) out.Publish("gnx/v1/5A/B2/000001/state", Json{{"value", v}}.dump(), true);
  out.Publish("gnx/v1/5A/B2/000002/state", Json{{"value", 20}}.dump(), true);
  out.Publish("gnx/v1/5A/B2/000001/event", Json{{"event", "not kept"}}.dump(), false);
  // Flush returning true means the broker acknowledged everything, so the late subscriber connects
  // after the retained state is in place.
  ASSERT_TRUE(out.Flush(10s)) << out.stats().last_error;

  MqttSubscriber late(broker_.port());
  ASSERT_TRUE(late.subscribed());
  const auto one = late.WaitFor("gnx/v1/5A/B2/000001/state");
  const auto two = late.WaitFor("gnx/v1/5A/B2/000002/state");
  const auto status = late.WaitFor(PollerTopic("poller-late"));
  ASSERT_TRUE(one && two && status);
  EXPECT_TRUE(one->retained && two->retained && status->retained);
  EXPECT_EQ(Parsed(*one)["value"], 3);
  EXPECT_EQ(Parsed(*two)["value"], 20);
  EXPECT_EQ(Parsed(*status)["online"], true);
  // The non-retained event is not kept by the broker, so a subscriber arriving later never sees
  // it.
  EXPECT_TRUE(late.On("gnx/v1/5A/B2/000001/event").empty());
  // Exactly one message: the retained one the broker sends on subscribing.
  EXPECT_EQ(late.On("gnx/v1/5A/B2/000001/state").size(), 1U);
}

TEST_F(MqttBrokerTest, EveryMessageIsAcknowledgedAndArrivesInOrder) {
  MqttSubscriber in(broker_.port());
  ASSERT_TRUE(in.subscribed());
  Publisher out(Options("poller-qos"));
  // Connected first: before that, the retained ones would replace each other while held.
  ASSERT_TRUE(WaitForStats(out, [](const PublisherStats& s) { return s.connected; }));
  constexpr int kCount = 500;
  // Retained and plain messages alternate on one topic; order must hold across both kinds.
  for (int i = 0; i < kCount; ++i) out.Publish("gnx/v1/01/02/000003/event", Json{{"n", i}}.dump(), i % 2 == 0);
  ASSERT_TRUE(out.Flush(20s)) << out.stats().last_error;
  const PublisherStats s = out.stats();
  EXPECT_EQ(s.published, static_cast<std::uint64_t>(kCount));
  EXPECT_EQ(s.delivered, static_cast<std::uint64_t>(kCount));
  EXPECT_EQ(s.dropped, 0U);
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.last_error, "");

  // The extra message is the poller's {"online": true} status, which also matches the
  // subscription.
  ASSERT_TRUE(in.Wait([](const auto& all) { return all.size() >= kCount + 1; }, 10s));
  const auto got = in.On("gnx/v1/01/02/000003/event");
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  // Stops at the first index out of order, naming it.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(Parsed(got[i])["n"], i) << "out of order at " << i;
}

TEST_F(MqttBrokerTest, ClosePublishesOfflineAndIsIdempotent) {
  MqttSubscriber in(broker_.port());
  ASSERT_TRUE(in.subscribed());
  Publisher out(Options("poller-close"));
  out.Publish("gnx/v1/01/02/000003/state", "{}", true);
  // Waits for the online status first, so the offline status checked below is the one Close sent.
  ASSERT_TRUE(in.WaitFor(PollerTopic("poller-close"), Has("online", true)));
  out.Close();
  // A second Close must be harmless.
  out.Close();
  EXPECT_TRUE(in.WaitFor(PollerTopic("poller-close"), Has("online", false)));
  // The state published just before Close was flushed by Close, not lost.
  EXPECT_TRUE(in.WaitFor("gnx/v1/01/02/000003/state"));
  // Once closed, Publish throws rather than holding the message.
  EXPECT_THROW(out.Publish("gnx/v1/01/02/000003/state", "{}", true), gnx::Error);

  MqttSubscriber late(broker_.port());
  // The broker retained the offline status, so a subscriber arriving after Close reads false.
  const auto status = late.WaitFor(PollerTopic("poller-close"));
  ASSERT_TRUE(status);
  EXPECT_EQ(Parsed(*status)["online"], false);
}

// The poller runs in a child process that is killed without a word: the broker tells the
// world it is gone. The child is forked before any MQTT thread exists in it.
TEST_F(MqttBrokerTest, LastWillWhenThePollerIsKilled) {
  int ready[2];
  // The pipe carries one byte from the child: 'y' when its publisher flushed.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    try {
      Publisher out(Options("poller-killed"));
      out.Publish("gnx/v1/01/02/000003/state", "{}", true);
      // The child reports whether its flush succeeded, then pauses until it is killed.
      const char ok = out.Flush(10s) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      ::pause();
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  // Stays 0 when the child exits before writing, since read then returns end of file; the check
  // below then fails.
  char ok = 0;
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 'y');

  MqttSubscriber in(broker_.port());
  ASSERT_TRUE(in.subscribed());
  // The online status the child's publisher sent on connecting, read before the kill.
  ASSERT_TRUE(in.WaitFor(PollerTopic("poller-killed"), Has("online", true)));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL sends no disconnect, so the {"online": false} that arrives here is the last will the
  // broker published.
  const auto will = in.WaitFor(PollerTopic("poller-killed"), Has("online", false));
  ASSERT_TRUE(will);
  EXPECT_EQ(Parsed(*will), (Json{{"online", false}}));
  // The will is retained, so a subscriber arriving afterwards sees the poller as offline.
  MqttSubscriber late(broker_.port());
  EXPECT_TRUE(late.WaitFor(PollerTopic("poller-killed"), Has("online", false)));
}

// Publishes while the broker is stopped and started again: what was held goes out after the
// restart in order, a retained state only in its newest form, the oldest events beyond the
// bound dropped and counted, and the outage summarised on the poller's event topic.
TEST_F(MqttBrokerTest, OutageHoldsSupersedesDropsAndSummarises) {
  MqttSubscriber in(broker_.port());
  ASSERT_TRUE(in.subscribed());
  MqttOptions options = Options("poller-outage");
  // A bound of 5 held messages, so the 8 events published below overflow it.
  options.max_held = 5;
  Publisher out(options);
  const std::string state = "gnx/v1/01/02/000003/state";
  const std::string event = "gnx/v1/01/02/000003/event";
  out.Publish(state, Json{{"value", 0}}.dump(), true);
  ASSERT_TRUE(out.Flush(10s));

  ASSERT_TRUE(broker_.Stop());
  // Waits until the publisher has seen the disconnection, so every publish below takes the holding
  // path.
  ASSERT_TRUE(WaitForStats(out, [](const PublisherStats& s) { return !s.connected; }));
  for (int i = 0; i < 8; ++i) {
    out.Publish(event, Json{{"n", i}}.dump(), false);
    // States go out at i = 0, 3 and 6 with values 1, 4 and 7; the first two are superseded while
    // held.
    if (i % 3 == 0) out.Publish(state, Json{{"value", i + 1}}.dump(), true);
  }
  PublisherStats s = out.stats();
  // The 8 events exceed the bound of 5, so the 3 oldest (n 0 to 2) are dropped and n 3 to 7 held.
  EXPECT_EQ(s.held, 6U);  // five events and the newest state
  EXPECT_EQ(s.superseded, 2U);
  EXPECT_EQ(s.dropped, 3U);
  // Held messages are unacknowledged, so Flush must fail while the broker is down.
  EXPECT_FALSE(out.Flush(100ms));

  ASSERT_TRUE(broker_.Restart()) << broker_.Log();
  const auto summary = in.WaitFor("gnx/v1/pollers/poller-outage/event", Has("event", "outage"), 20s);
  ASSERT_TRUE(summary) << out.stats().last_error;
  const Json j = Parsed(*summary);
  // held counts every message published during the outage, 8 events and 3 states, including those
  // later dropped or superseded.
  EXPECT_EQ(j["held"], 11);
  EXPECT_EQ(j["superseded"], 2);
  EXPECT_EQ(j["dropped"], 3);
  // Only checks that both ends are strings and that `from` does not sort after `to`.
  EXPECT_TRUE(j["from"].is_string() && j["to"].is_string() && j["from"] <= j["to"]) << j;
  EXPECT_FALSE(summary->retained);
  ASSERT_TRUE(out.Flush(10s));

  const auto events = in.On(event);
  ASSERT_EQ(events.size(), 5U);
  // The surviving events are n 3 to 7, in order.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Parsed(events[i])["n"], i + 3);
  // Only the newest state went out after the outage (the one from before it may come twice:
  // the broker sends it to the subscriber again when it had not seen its acknowledgement).
  std::vector<Json> after;
  for (const auto& m : in.On(state)) {
    if (Parsed(m)["value"] != 0) after.push_back(Parsed(m));
  }
  EXPECT_EQ(Json(after), Json::parse(R"([{"value": 7}])"));
  s = out.stats();
  // One stop and restart counts as exactly one reconnection.
  EXPECT_EQ(s.reconnects, 1U);
  EXPECT_EQ(s.held, 0U);
  EXPECT_TRUE(s.connected);

  MqttSubscriber late(broker_.port());
  const auto kept = late.WaitFor(state);
  ASSERT_TRUE(kept);
  // The broker now retains the newest state held through the outage.
  EXPECT_EQ(Parsed(*kept)["value"], 7);
}

// A broker that crashed forgets what it had not saved: once it is back, what the publisher held
// and its greeting put the retained topics right again.
TEST_F(MqttBrokerTest, AfterABrokerCrashTheRetainedTopicsEndRight) {
  Publisher out(Options("poller-crash"));
  const std::string state = "gnx/v1/01/02/000003/state";
  out.Publish(state, Json{{"value", 1}}.dump(), true);
  ASSERT_TRUE(out.Flush(10s));
  // Kill simulates a crash, so the broker may come back without value 1 retained.
  ASSERT_TRUE(broker_.Kill());
  ASSERT_TRUE(WaitForStats(out, [](const PublisherStats& s) { return !s.connected; }));
  // Held while disconnected, then sent after the restart, leaving value 2 retained.
  out.Publish(state, Json{{"value", 2}}.dump(), true);
  ASSERT_TRUE(broker_.Restart()) << broker_.Log();
  // Flush succeeds only once the held message is acknowledged by the restarted broker.
  ASSERT_TRUE(out.Flush(20s)) << out.stats().last_error;
  EXPECT_EQ(out.stats().reconnects, 1U);

  MqttSubscriber late(broker_.port());
  EXPECT_TRUE(late.WaitFor(state, Has("value", 2)));
  // The online status is republished on reconnecting, restoring the retained status topic too.
  EXPECT_TRUE(late.WaitFor(PollerTopic("poller-crash"), Has("online", true)));
}

// A publisher that keeps going through a broker restart loses nothing: every
// numbered message arrives, and the retained state ends at the last one published.
TEST_F(MqttBrokerTest, NothingIsLostWhenTheBrokerRestartsMidStream) {
  MqttSubscriber in(broker_.port());
  ASSERT_TRUE(in.subscribed());
  Publisher out(Options("poller-stream"));
  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  // The writer publishes an event and a state with the same n about every millisecond until
  // stopped.
  std::thread writer([&] {
    while (!stop) {
      const int n = sent;
      out.Publish("gnx/v1/01/02/000003/event", Json{{"n", n}}.dump(), false);
      out.Publish("gnx/v1/01/02/000003/state", Json{{"n", n}}.dump(), true);
      // sent advances only after both messages for n are published, so the final total counts
      // complete pairs.
      sent = n + 1;
      std::this_thread::sleep_for(1ms);
    }
  });
  // WaitForStats serves only as a polling loop here: the predicate ignores the stats and waits for
  // the writer to pass `from + by`.
  auto published_more = [&](int by) {
    const int from = sent;
    return WaitForStats(out, [&](const PublisherStats&) { return sent >= from + by; });
  };
  EXPECT_TRUE(published_more(100));
  // The restart happens while the writer keeps publishing, so messages in flight across it must
  // still arrive.
  EXPECT_TRUE(broker_.Restart()) << broker_.Log();
  EXPECT_TRUE(published_more(100));
  EXPECT_TRUE(WaitForStats(
      out, [](const PublisherStats& s) { return s.reconnects == 1 && s.connected; }, 20s))
      << out.stats().last_error;
  EXPECT_TRUE(published_more(100));
  stop = true;
  writer.join();
  // Everything published, including anything still held, must be acknowledged.
  ASSERT_TRUE(out.Flush(20s)) << out.stats().last_error;
  const int total = sent;

  ASSERT_TRUE(in.Wait(
      [&](const std::vector<MqttMessage>& all) {
        // A set tolerates the duplicates QoS 1 may deliver; with every n between 0 and total - 1,
        // a size of total means none is missing.
        std::set<int> seen;
        for (const auto& m : all) {
          if (m.topic == "gnx/v1/01/02/000003/event") seen.insert(Parsed(m)["n"].get<int>());
        }
        return static_cast<int>(seen.size()) == total;
      },
      20s))
      << "published " << total << ", stats: delivered " << out.stats().delivered;
  // The default bound of held messages was never reached.
  EXPECT_EQ(out.stats().dropped, 0U);
  EXPECT_TRUE(in.WaitFor("gnx/v1/pollers/poller-stream/event", Has("event", "outage")));

  MqttSubscriber late(broker_.port());
  const auto kept = late.WaitFor("gnx/v1/01/02/000003/state");
  ASSERT_TRUE(kept);
  // The last state published carried n = total - 1, and the broker retains it.
  EXPECT_EQ(Parsed(*kept)["n"], total - 1);
}

TEST(MqttCredentialsTest, UserAndPasswordFromTheUrlOrTheOptions) {
  MosquittoBroker broker({.user = "poller", .password = "p@ss:word"});
  ASSERT_TRUE(broker.running()) << broker.Log();
  // The password contains @ and :, which the URL form must percent-escape as %40 and %3A.
  MqttSubscriber in(broker.port(), "gnx/#", "poller", "p@ss:word");
  ASSERT_TRUE(in.subscribed());
  const std::string at = "127.0.0.1:" + std::to_string(broker.port());
  const MqttOptions cases[] = {
      {.url = "mqtt://poller:p%40ss%3Aword@" + at, .client_id = "by-url"},
      {.url = "mqtt://" + at, .client_id = "by-options", .username = "poller", .password = "p@ss:word"},
      {.url = "mqtt://someone:wrong@" + at, .client_id = "options-win", .username = "poller", .password = "p@ss:word"},
  };
  for (const MqttOptions& options : cases) {
    SCOPED_TRACE(options.client_id);
    Publisher out(options);
    out.Publish("gnx/v1/01/02/000003/state", Json{{"by", options.client_id}}.dump(), true);
    EXPECT_TRUE(out.Flush(10s)) << out.stats().last_error;
    // The `by` field tells apart which case's retained message arrived.
    EXPECT_TRUE(in.WaitFor("gnx/v1/01/02/000003/state", Has("by", options.client_id)));
  }
}

// A refused publisher keeps trying and says why; once the broker accepts it (the operator gave
// it its account) what it held goes out.
TEST(MqttCredentialsTest, RefusedPublisherSaysWhyAndKeepsTrying) {
  MosquittoBroker broker({.user = "watcher", .password = "w"});
  ASSERT_TRUE(broker.running()) << broker.Log();
  MqttSubscriber in(broker.port(), "gnx/#", "watcher", "w");
  ASSERT_TRUE(in.subscribed());
  // The broker knows no account "poller", so this connection is refused.
  Publisher out({.url = broker.url(), .client_id = "refused", .username = "poller", .password = "p"});
  out.Publish("gnx/v1/01/02/000003/state", Json{{"held", true}}.dump(), true);
  ASSERT_TRUE(WaitForStats(out, [](const PublisherStats& s) { return !s.last_error.empty(); }));
  const PublisherStats s = out.stats();
  EXPECT_FALSE(s.connected);
  EXPECT_NE(s.last_error.find("refused"), std::string::npos) << s.last_error;
  // The message published while refused stays held.
  EXPECT_EQ(s.held, 1U);

  // Gives the poller its account; an empty result is taken as success.
  ASSERT_EQ(broker.SetPassword("poller", "p"), "");
  // The publisher kept retrying, so once accepted its held message goes out without a new publish.
  EXPECT_TRUE(in.WaitFor("gnx/v1/01/02/000003/state", Has("held", true), 20s)) << out.stats().last_error << "\n"
                                                                               << broker.Log();
  EXPECT_TRUE(out.Flush(10s));
  // last_error is cleared once connected.
  EXPECT_EQ(out.stats().last_error, "");
}

TEST(MqttTlsTest, ConnectsWithTheTestAuthorityOnly) {
  // The broker requires client certificates signed by its own test authority.
  MosquittoBroker broker({.tls = true, .client_certificates = true});
  ASSERT_TRUE(broker.running()) << broker.Log();
  MqttSubscriber in(broker.port());
  ASSERT_TRUE(in.subscribed());
  struct Case {
    const char* name;
    MqttOptions options;
    const char* fails_with;  // nullptr: connects
  };
  const Case cases[] = {
      {"the test authority and a client certificate",
       {.url = broker.tls_url(),
        .client_id = "tls-ok",
        .ca_file = broker.ca_file(),
        .cert_file = broker.client_cert_file(),
        .key_file = broker.client_key_file()},
       nullptr},
      {"no client certificate",
       {.url = broker.tls_url(), .client_id = "tls-no-cert", .ca_file = broker.ca_file()},
       "certificate required"},
      {"the system's authorities",
       {.url = broker.tls_url(),
        .client_id = "tls-system",
        .cert_file = broker.client_cert_file(),
        .key_file = broker.client_key_file()},
       "certificate verify failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publisher out(c.options);
    out.Publish("gnx/v1/01/02/000003/state", Json{{"by", c.options.client_id}}.dump(), true);
    if (c.fails_with == nullptr) {
      EXPECT_TRUE(out.Flush(10s)) << out.stats().last_error;
      EXPECT_TRUE(in.WaitFor("gnx/v1/01/02/000003/state", Has("by", c.options.client_id)));
    } else {
      EXPECT_TRUE(WaitForStats(out, [](const PublisherStats& s) { return !s.last_error.empty(); }));
      const PublisherStats s = out.stats();
      EXPECT_FALSE(s.connected);
      EXPECT_NE(s.last_error.find(c.fails_with), std::string::npos) << s.last_error;
      // A publisher that never connected cannot get acknowledgements.
      EXPECT_FALSE(out.Flush(200ms));
    }
  }
}

}  // namespace
}  // namespace gnx::fleet
