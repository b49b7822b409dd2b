/*
 * Tests a Session against an in-process simulated device reached through a counting transport, so
 * each test can check both what the session returns and exactly which commands went on the wire.
 * SessionTest builds the device, the counting line and the session on demand through s(). A test
 * that needs a fault or another expected device resets session_ and calls Start with its own
 * config. Writes() narrows the counted commands to those the plans list as writes, which lets the
 * bad-request tests show that nothing was written. CountingTransport can also rewrite the date
 * bytes of command 13's replies, to present dates that no calendar has.
 */
#include "platform/session/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "gnx/error.h"
#include "hart/codec.h"
#include "hart/frame.h"
#include "platform/methods/script.h"
#include "platform/methods/transcript.h"
#include "sim/in_process.h"
#include "testing/host_fixture.h"

namespace gnx::session {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The embedded device, with every command sent noted.
class CountingTransport final : public hart::Transport {
 public:
  // Holds only a reference, so the wrapped line must outlive it, as the session must not outlive
  // this transport.
  explicit CountingTransport(hart::Transport& inner) : inner_(inner) {}
  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override {
    // The command is taken from the request before it is passed on, so every request is noted,
    // including one that gets no reply.
    commands.push_back(hart::DecodeFrame(request).command);
    hart::TransferResult r = inner_.Transfer(request, timeout, aborted);
    // Command 13's reply: two status bytes, tag (6), descriptor (12), date (3).
    constexpr std::size_t kDateAt = 2 + 6 + 12;
    // Only answered transfers are patched; while date_bytes is unset every reply passes through
    // unchanged.
    if (date_bytes && r.status == hart::TransferStatus::kReply) {
      hart::Frame reply = hart::DecodeFrame(r.frame);
      // The size check (20 bytes before the date plus 3) keeps the copy inside the reply's data
      // when a short or error reply comes back.
      if (reply.command == 13 && reply.data.size() >= kDateAt + 3) {
        std::copy(date_bytes->begin(), date_bytes->end(), reply.data.begin() + kDateAt);
        // The re-encoded frame replaces the device's reply, so the session sees the patched date
        // while the simulated device keeps its own, which DeviceDate reads.
        r.frame = hart::EncodeFrame(reply);
      }
    }
    return r;
  }
  std::string Describe() const override { return inner_.Describe(); }
  // In sending order with repeats kept; tests clear it to look at one step alone.
  std::vector<int> commands;
  // The date bytes command 13 answers with, whatever the device holds: a device of another
  // build that keeps bytes no calendar date has.
  std::optional<std::vector<std::uint8_t>> date_bytes;

 private:
  hart::Transport& inner_;
};

class SessionTest : public gnx::testing::HostTest {
 protected:
  void TearDown() override { EndSession(); }  // before the counting line goes
  // Each call makes a new CountingTransport, so commands and date_bytes start empty for every
  // device; an `expected` of nullopt leaves the session to use DescribedDevice.
  void Start(sim::Config config = {}, std::optional<DeviceKind> expected = std::nullopt) {
    StartDevice(std::move(config));
    counting_ = std::make_unique<CountingTransport>(sim_line());
    SessionOptions o = SessionDefaults();
    o.expected = expected;
    StartSession(o, counting_.get());
  }
  Session& s() {
    // Starts the default device lazily, so a test that wants another config must reset session_
    // and call Start before its first s().
    if (!session_) Start();
    return *session_;
  }
  // Catches only gnx::Error; any other exception passes through to the test.
  std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.description();
    }
    return "(no error)";
  }
  // The commands sent that write to the device.
  std::vector<int> Writes() {
    // Numbers used by any write step of the plans; a counted command with one of these numbers
    // counts as a write. Calling s() here may start a session.
    std::set<int> write_numbers;
    for (const auto& w : s().plans().writes()) write_numbers.insert(w.number);
    std::vector<int> out;
    // Order and repeats of the counted commands are kept, so ElementsAre can check both.
    for (int c : counting_->commands) {
      if (write_numbers.contains(c)) out.push_back(c);
    }
    return out;
  }

  // Sets the device's date bytes as command 18 does (a calendar date, or 00 00 00 to clear
  // it), keeping its tag and descriptor; other bytes the device answers command 13 with.
  void SetDeviceDate(const std::vector<std::uint8_t>& date) {
    if (!device_) Start();
    // 00 00 00 goes to the device too, since command 18 clears a date with it; years count from
    // 1900, so {12, 11, 120} is 2020-11-12.
    const bool calendar = date == std::vector<std::uint8_t>{0, 0, 0} ||
                          hart::IsValidDate({.day = date[0], .month = date[1], .year = 1900 + date[2]});
    // Bytes no calendar date has are not stored on the device; the counting line answers command
    // 13 with them instead, until Start replaces that line.
    if (!calendar) {
      counting_->date_bytes = date;
      return;
    }
    const sim::Configuration c = device_->configuration();
    std::vector<std::uint8_t> data;
    // Tag and descriptor pack 8 and 16 characters into the 6 and 12 bytes of command 13's layout
    // above, followed by the three date bytes.
    hart::AppendPackedAscii(data, c.tag, 8);
    hart::AppendPackedAscii(data, c.descriptor, 16);
    data.insert(data.end(), date.begin(), date.end());
    // Executed straight on the simulated device as primary master, not through counting_, so it
    // adds nothing to commands and needs no session.
    ASSERT_EQ(device_->Execute(hart::MasterRole::kPrimary, 18, data).code, 0);
  }
  std::vector<std::uint8_t> DeviceDate() {
    // The inverse of the packing above: a device date of 2026-12-13 gives {13, 12, 126}.
    const hart::Date d = device_->configuration().date;
    return {static_cast<std::uint8_t>(d.day), static_cast<std::uint8_t>(d.month),
            static_cast<std::uint8_t>(d.year - 1900)};
  }

  // Runs `method` on the device with the answers of `script`; its transcript goes to `lines`.
  methods::RunResult RunScripted(const std::string& method, const std::string& script_text, std::ostream& lines) {
    // The script both answers the method's dialogs and serves its abort checks; delays go to the
    // fixture's delays_ clock, and Run sets parts.link itself.
    methods::ScriptPlayer script(methods::ParseScript(script_text, "sim.script"), "sim.script");
    methods::JsonLinesTranscript transcript(lines);
    methods::ServiceParts parts;
    parts.ui = &script;
    parts.abort = &script;
    parts.clock = &delays_;
    parts.transcript = &transcript;
    return s().Run(method, parts);
  }

  std::unique_ptr<CountingTransport> counting_;
};

TEST_F(SessionTest, IdentifySendsCommands0_13_12_16AndRecognisesTheDevice) {
  // A fresh session sends command 0 inside Identify, so the four commands are all that reach the
  // device.
  IdentifyResult id = s().Identify();
  EXPECT_THAT(counting_->commands, ElementsAre(0, 13, 12, 16));
  EXPECT_TRUE(id.matches) << id.mismatch;
  EXPECT_EQ(id.identity.manufacturer_id, 0x5A);
  EXPECT_EQ(id.identity.device_type, 9);
  std::map<std::string, Shown> by_name;
  for (const auto& f : id.fields) by_name[f.name] = f;
  // A label that differs from the name shows the module gave one, since Shown falls back to the
  // name.
  for (const char* name : {"manufacturer_id", "device_type", "transmitter_revision", "software_revision", "device_id",
                           "tag", "descriptor", "date", "message", "final_assembly_number"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(by_name.contains(name));
    EXPECT_EQ(by_name[name].state, "read");
    EXPECT_NE(by_name[name].label, name) << "a label from the module";
  }
  EXPECT_EQ(by_name["tag"].display, "VANTORIS");
  EXPECT_EQ(by_name["transmitter_revision"].value.AsLong(), 7);
  EXPECT_FALSE(by_name["manufacturer_id"].text.empty()) << "the maker's name from the module's list";
}

TEST_F(SessionTest, IdentifyNamesWhatDiffersFromTheModule) {
  struct Case {
    DeviceKind expected;
    const char* mismatch;
  } cases[] = {
      {{.manufacturer_id = 0x26, .device_type = 9, .device_revision = 7}, "manufacturer 0x5A"},
      {{.manufacturer_id = 0x5A, .device_type = 10, .device_revision = 7}, "device type 9"},
      {{.manufacturer_id = 0x5A, .device_type = 9, .device_revision = 8}, "device revision 7"},
      // The parts left open match any device.
      {{.device_type = 10}, "device type 9, this module describes 10"},
  };
  // Case four leaves manufacturer and revision open, so only the device type differs and both
  // sides are named.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mismatch);
    // A new session per case, whose command 0 has not yet been sent; Start also replaces
    // counting_.
    session_.reset();
    Start({}, c.expected);
    // Command 0 alone decides: nothing else goes to a device that is not this module's.
    EXPECT_THAT(ErrorOf([&] { s().Identify(); }), HasSubstr("(--force to go on)"));
    EXPECT_THAT(counting_->commands, ElementsAre(0));
    // With force it goes on; command 0 is not sent again because Connect teaches the identity once
    // per session.
    IdentifyResult id = s().Identify(/*force=*/true);
    EXPECT_FALSE(id.matches);
    EXPECT_THAT(id.mismatch, HasSubstr(c.mismatch));
    EXPECT_THAT(counting_->commands, ElementsAre(0, 13, 12, 16)) << "command 0 once a session";
  }
}

// What a session expects, unless told: the device the loaded module describes itself.
TEST_F(SessionTest, TheExpectedDeviceIsTheOneTheModuleDescribes) {
  // DescribedDevice needs no device; it reads only the module's description of command 0's
  // variables.
  const DeviceKind kind = DescribedDevice(host());
  EXPECT_EQ(kind.manufacturer_id, std::optional<std::uint8_t>(0x5A));
  EXPECT_EQ(kind.device_type, std::optional<std::uint8_t>(9));
  EXPECT_EQ(kind.device_revision, std::optional<std::uint8_t>(7));
  Start();
  const IdentifyResult id = s().Identify();
  EXPECT_TRUE(id.matches) << id.mismatch;
}

TEST_F(SessionTest, NoDeviceIsAClearError) {
  sim::Config config;
  config.polling_address = 5;  // the session polls address 0
  Start(std::move(config));
  EXPECT_THAT(ErrorOf([&] { s().Identify(); }), HasSubstr("no reply"));
}

// Given the device's unique id, a session reaches it by long frame whatever its polling
// address, and the module's check holds as before; another id reaches no device.
TEST_F(SessionTest, AUniqueIdReachesTheDeviceByLongFrame) {
  sim::Config config;
  config.polling_address = 5;  // not where a session polls
  StartDevice(std::move(config));
  // The device's own unique id, taken from its identity, addresses it by long frame.
  const std::uint64_t own = device().identity().LongAddress().UniqueId();
  counting_ = std::make_unique<CountingTransport>(sim_line());
  SessionOptions o = SessionDefaults();
  o.engine.unique_id = own;
  StartSession(o, counting_.get());
  const IdentifyResult id = s().Identify();
  EXPECT_TRUE(id.matches) << id.mismatch;
  EXPECT_EQ(id.identity.LongAddress().UniqueId(), own);
  EXPECT_THAT(counting_->commands, ElementsAre(0, 13, 12, 16));

  // Flipping the lowest bit gives an id no device has; StartSession replaces the session but keeps
  // counting_, so only the error is checked.
  o.engine.unique_id = own ^ 1;
  StartSession(o, counting_.get());
  EXPECT_THAT(ErrorOf([&] { s().Identify(); }), HasSubstr("no reply"));
}

TEST_F(SessionTest, EveryReadableVariableReadsFromTheDevice) {
  std::vector<std::string> readable;
  // Collects each carried variable once, in first-seen order, across every read step.
  for (const auto& step : s().plans().reads()) {
    for (const auto& v : step.carries) {
      if (std::find(readable.begin(), readable.end(), v) == readable.end()) readable.push_back(v);
    }
  }
  // Guards against the loop below passing on an empty or tiny list.
  ASSERT_GT(readable.size(), 40u);
  for (const auto& v : readable) {
    SCOPED_TRACE(v);
    std::vector<Shown> shown;
    // One variable per Read, so a failure names the variable.
    ASSERT_NO_THROW(shown = s().Read({v}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].state, "read");
    EXPECT_FALSE(shown[0].value.empty());
  }
}

TEST_F(SessionTest, ReadGroupsVariablesOneTransactionCarries) {
  s().Connect();
  // Cleared after Connect so command 0 does not count towards the transactions.
  counting_->commands.clear();
  // Command 15 carries both range values' unit and the damping; one transaction serves all.
  auto plan = s().plans().ReadPlan({"lower_range_value", "upper_range_value", "pressure_damping"}, nullptr);
  ASSERT_EQ(plan.size(), 1u) << plan[0].Describe();
  auto shown = s().Read({"lower_range_value", "upper_range_value", "pressure_damping"});
  // A count of one shows that all three variables came from a single transaction.
  EXPECT_EQ(std::count(counting_->commands.begin(), counting_->commands.end(), plan[0].number), 1);
  // The results follow the order of the request: index 2 is pressure_damping, index 0 the lower
  // range value.
  EXPECT_EQ(shown[2].display, "0.0") << "display format .1f";
  EXPECT_EQ(shown[2].unit, "s") << "the constant unit";
  EXPECT_FALSE(shown[0].unit.empty()) << "the unit relation's unit";
}

TEST_F(SessionTest, ReadRunsThePostReadAction) {
  // pressure_unit_edit's post-read action copies the unit for the engineering display.
  auto shown = s().Read({"pressure_unit_edit"});
  EXPECT_EQ(shown[0].state, "read");
  EXPECT_FALSE(shown[0].text.empty()) << "the unit's text";
}

TEST_F(SessionTest, ReadRefusesBeforeSendingAnything) {
  struct Case {
    std::vector<std::string> variables;
    const char* error;
  } cases[] = {
      {{"pressure_damping", "no_such_variable"}, "no variable `no_such_variable`"},
      {{"physical_signaling_codes"}, "no command of the device reads `physical_signaling_codes`"},
  };
  // The first case pairs a known variable with an unknown one: the whole request is checked before
  // anything goes out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_THAT(ErrorOf([&] { s().Read(c.variables); }), HasSubstr(c.error));
    // Empty even for the known variable of the first case.
    EXPECT_TRUE(counting_->commands.empty());
  }
}

TEST_F(SessionTest, WriteSendsThePlanAndKeepsTheDevicesValue) {
  auto results = s().Write({{"pressure_damping", "2.5"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].response_code, 0);
  EXPECT_FALSE(results[0].response_text.empty());
  EXPECT_EQ(results[0].after.display, "2.5");
  EXPECT_EQ(results[0].after.state, "written");
  EXPECT_FLOAT_EQ(device_->configuration().damping_s, 2.5f);
  EXPECT_THAT(Writes(), ElementsAre(results[0].plan.number));
}

// A value the device rounds answers the warning of its command's own list.
TEST_F(SessionTest, WriteShowsTheWritingCommandsResponseText) {
  // The device rounds 2.55; code 8 is a warning, so the write still returns a result and `after`
  // holds the rounded value.
  auto results = s().Write({{"pressure_damping", "2.55"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].response_code, 8);
  EXPECT_EQ(results[0].response_text, "Set to nearest possible value");
  EXPECT_TRUE(results[0].warning);
  EXPECT_NE(results[0].after.display, "2.55") << "the device's rounded value";
}

// The device-status byte of a write's reply: configuration changed after any accepted
// write, malfunction while the device has one.
TEST_F(SessionTest, WriteReportsTheDeviceStatusOfItsReply) {
  struct Case {
    const char* name;
    bool fault;
    std::uint8_t set;
    std::uint8_t clear;
  } cases[] = {
      {"healthy", false, 0x40, 0x80},
      {"malfunction", true, 0xC0, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Config config;
    // Only the malfunction case adds a fault to the scenario.
    if (c.fault) config.scenario.faults.push_back({.diagnostic = 111, .from_s = 0, .until_s = -1});
    session_.reset();
    Start(std::move(config));
    auto results = s().Write({{"pressure_damping", "2.5"}});
    ASSERT_EQ(results.size(), 1u);
    // Bits in `set` must all be present and bits in `clear` all absent: healthy has 0x40 set and
    // 0x80 clear, malfunction has 0xC0 set.
    EXPECT_EQ(results[0].device_status & c.set, c.set);
    EXPECT_EQ(results[0].device_status & c.clear, 0);
  }
}

// The write of one variable of a command that carries others sends the device's values of
// the others, never an edit left unwritten, and never the device's old value of the
// variable written (command 13, which reads the descriptor, returns the tag too).
TEST_F(SessionTest, WriteOfATagKeepsTheNewTagAndTheDevicesDescriptor) {
  s().Read({"tag"});
  // A local edit that was never written; the tag write must not send it.
  host().values().Set("descriptor", Value("EDITED"));  // an edit nobody wrote
  auto results = s().Write({{"tag", "NEWTAG"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].after.display, "NEWTAG");
  EXPECT_EQ(device_->configuration().tag, "NEWTAG");
  // The device's descriptor went out with the tag, and the host's copy is back to the device's
  // value after the write.
  EXPECT_EQ(device_->configuration().descriptor, "DIFF. PRESSURE");
  EXPECT_EQ(host().values().Get("descriptor").AsString(), "DIFF. PRESSURE");
}

TEST_F(SessionTest, WriteReReadsTheDependentsOfItsRefreshRelations) {
  auto results = s().Write({{"lower_range_value", "10"}});
  ASSERT_EQ(results.size(), 1u);
  // upper_range_value was read again, so it is in the read state and not stale.
  EXPECT_THAT(results[0].refreshed, Contains("upper_range_value"));
  EXPECT_EQ(host().values().Info("upper_range_value").state, ref::ValueState::kRead);
  EXPECT_FALSE(host().values().Info("upper_range_value").stale);
}

TEST_F(SessionTest, WriteRunsTheEditActions) {
  // The post-edit action of the pressure unit; its refresh re-reads the linearisation unit.
  auto results = s().Write({{"pressure_unit_edit", "7"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(results[0].actions, Contains("post_edit_pressure_unit_edit"));
  EXPECT_THAT(results[0].refreshed, Contains("lin_units_edit"));
  // The value reads back as the entry written.
  EXPECT_EQ(results[0].after.value.AsLong(), 7);
}

TEST_F(SessionTest, BadWritesFailBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> assignments;
    const char* error;
  } cases[] = {
      {{{"no_such_variable", "1"}}, "no variable `no_such_variable`"},
      {{{"pressure_damping", "slow"}}, "wants a number, not 'slow'"},
      {{{"simulation_current", "30"}}, "outside its range (3.6 to 22.5)"},
      {{{"simulation_current", "3.6"}, {"max_alarm_current", "20"}}, "outside its range (21 to 22.5)"},
      {{{"pressure_unit_edit", "99"}}, "not in its list"},
      {{{"pressure_unit_edit", "7.5"}}, "wants an integer"},
      {{{"polling_address", "16"}}, "outside its range"},
      {{{"measured_parameter", "1"}}, "read-only"},
      {{{"tag", "ABCDEFGHIJ"}}, "at most 8 characters"},
  };
  // Case four pairs a valid first value with a bad second one, so its empty Writes() shows every
  // value is checked before the first is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // counting_ is null until the first s() of the test; the conditional clears it only when it
    // exists.
    counting_ ? counting_->commands.clear() : void();
    EXPECT_THAT(ErrorOf([&] { s().Write(c.assignments); }), HasSubstr(c.error));
    EXPECT_THAT(Writes(), ::testing::IsEmpty());
  }
}

TEST_F(SessionTest, AVariableReadOnlyByItsCurrentValueIsRefused) {
  // security_locking is read-only while the device reports 9999 (locked for good).
  Start();
  s().Read({"security_locking"});
  // Sets the host's copy to 9999 as a read value, so the read-only condition is judged on it and
  // not on the device's value.
  host().values().SetRead("security_locking", std::int16_t{9999}, std::chrono::system_clock::now());
  EXPECT_THAT(ErrorOf([&] { s().Write({{"security_locking", "839"}}); }), HasSubstr("read-only at the moment"));
  EXPECT_THAT(Writes(), ::testing::IsEmpty());
}

TEST_F(SessionTest, AnErrorCodeLeavesTheHostWithTheDevicesValue) {
  sim::Config config;
  // Code 3 is forced once on command 34, which the damping write sends.
  config.faults.forced_codes.push_back({.command = 34, .code = 3, .count = 1});
  Start(std::move(config));
  s().Read({"pressure_damping"});
  const std::string error = ErrorOf([&] { s().Write({{"pressure_damping", "4"}}); });
  EXPECT_THAT(error, HasSubstr("response code 3"));
  // The host keeps the value it read, 0.0, still in the read state; the refused edit leaves
  // nothing behind.
  EXPECT_FLOAT_EQ(host().values().Get("pressure_damping").AsDouble(), 0.0f);
  EXPECT_EQ(host().values().Info("pressure_damping").state, ref::ValueState::kRead);
  EXPECT_FLOAT_EQ(device_->configuration().damping_s, 0.0f);
}

// A code the command's own list does not name reads as the common code of that number.
TEST_F(SessionTest, AnUnlistedResponseCodeReadsAsTheCommonOne) {
  struct Case {
    const char* name;
    std::uint8_t command;
    std::function<void(Session&)> act;
  } cases[] = {
      {"read", 13, [](Session& s) { s.Read({"tag"}); }},
      {"write", 34,
       [](Session& s) {
         s.Write({{"pressure_damping", "4"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Config config;
    // Code 64 is forced once on the command each case sends: 13 for the read, 34 for the write.
    config.faults.forced_codes.push_back({.command = c.command, .code = 64, .count = 1});
    session_.reset();
    Start(std::move(config));
    EXPECT_THAT(ErrorOf([&] { c.act(s()); }), HasSubstr("response code 64: Command not implemented"));
  }
}

// A date the device holds that is no calendar date never fails a read: it shows no value,
// "not set" for 00 00 00 (a date never set) and "invalid" otherwise, with its bytes.
TEST_F(SessionTest, ADateThatIsNoCalendarDateReadsAsItsBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* display;
    const char* raw;
  } cases[] = {
      {{0, 0, 0}, "not set", "00 00 00"},
      {{32, 13, 120}, "invalid", "20 0D 78"},
      {{12, 11, 120}, "2020-11-12", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    session_.reset();
    Start();
    // After Start, since Start replaces the counting line that holds patched bytes.
    SetDeviceDate(c.bytes);
    std::vector<Shown> shown;
    // Tag and descriptor share command 13's reply with the date and must keep their values
    // whatever the date bytes are.
    ASSERT_NO_THROW(shown = s().Read({"tag", "descriptor", "message", "date"}));
    EXPECT_EQ(shown[0].display, "VANTORIS");
    EXPECT_EQ(shown[1].display, "DIFF. PRESSURE");
    EXPECT_EQ(shown[2].state, "read");
    EXPECT_EQ(shown[3].display, c.display);
    EXPECT_EQ(shown[3].raw, c.raw);
    // The value is empty exactly when raw is non-empty, that is, for the two non-calendar cases.
    EXPECT_EQ(shown[3].value.empty(), *c.raw != '\0');
    EXPECT_EQ(shown[3].state, "read");
    IdentifyResult id;
    ASSERT_NO_THROW(id = s().Identify());
    EXPECT_TRUE(id.matches);
    // Identify shows the same date fields as Read.
    for (const auto& f : id.fields) {
      if (f.name == "date") {
        EXPECT_EQ(f.display, c.display);
      }
    }
  }
}

TEST_F(SessionTest, MenusShowADateNeverSet) {
  SetDeviceDate({0, 0, 0});
  MenuNode root;
  ASSERT_NO_THROW(root = s().Menu(kOnlineRoot, 0, true));
  int dates = 0;
  // Walks the whole tree recursively, counting every date item that carries a value.
  std::function<void(const MenuNode&)> walk = [&](const MenuNode& n) {
    if (n.name == "date" && n.value) {
      ++dates;
      EXPECT_EQ(n.value->display, "not set");
      EXPECT_EQ(n.value->raw, "00 00 00");
    }
    for (const auto& child : n.items) walk(child);
  };
  walk(root);
  EXPECT_GT(dates, 0) << "the online menus show the date";
}

// Writes over a date never set: a calendar date replaces it; a write of the tag, which
// command 18 carries with the date, leaves it as the device has it.
TEST_F(SessionTest, WritesOverADateNeverSet) {
  SetDeviceDate({0, 0, 0});
  auto results = s().Write({{"date", "2026-12-13"}});  // reads command 13 first
  ASSERT_EQ(results.size(), 1u);
  // The date was read before the write, so `before` shows the cleared date.
  EXPECT_EQ(results[0].before.display, "not set");
  EXPECT_EQ(results[0].after.display, "2026-12-13");
  EXPECT_EQ(results[0].after.raw, "");
  // 2026 − 1900 = 126, so the device stores 13, 12, 126.
  EXPECT_EQ(DeviceDate(), (std::vector<std::uint8_t>{13, 12, 126}));

  // The date is cleared again on the device before the tag write.
  SetDeviceDate({0, 0, 0});
  s().Read({"date"});
  // Command 18 sends the date as read, 00 00 00, so the device keeps it cleared.
  results = s().Write({{"tag", "NEWTAG"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(device_->configuration().tag, "NEWTAG");
  EXPECT_EQ(DeviceDate(), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST_F(SessionTest, RootMenuShowsLabelsValuesAndMethods) {
  MenuNode root = s().Menu(kOnlineRoot, 0, true);
  EXPECT_EQ(root.label, "Online");
  ASSERT_EQ(root.items.size(), 2u);
  const MenuNode& matrix = root.items[0];
  EXPECT_EQ(matrix.name, "matrix_parameters");
  // at() throws instead of reading past the end if the tree's shape changes.
  const MenuNode& calibration = matrix.items.at(0).items.at(0);
  EXPECT_EQ(calibration.name, "CALIBRATION");
  std::map<std::string, const MenuNode*> items;
  for (const auto& i : calibration.items) items[i.name] = &i;
  ASSERT_TRUE(items.contains("pressure_damping"));
  ASSERT_TRUE(items["pressure_damping"]->value);
  EXPECT_EQ(items["pressure_damping"]->value->state, "read");
  EXPECT_EQ(items["pressure_damping"]->value->unit, "s");
  ASSERT_TRUE(items.contains("automatic_4mA"));
  EXPECT_EQ(items["automatic_4mA"]->kind, MenuNode::Kind::kMethod);
  // Reading the whole tree takes far fewer transactions than it has variables.
  EXPECT_LT(counting_->commands.size(), 60u);
}

TEST_F(SessionTest, MenuDepthStopsTheTree) {
  // Depth 1 with values off: only the root's own items, and nothing read.
  MenuNode root = s().Menu(kOnlineRoot, 1, false);
  ASSERT_EQ(root.items.size(), 2u);
  // Items below the depth are kept as nodes, marked truncated and left without items.
  EXPECT_TRUE(root.items[0].truncated);
  EXPECT_TRUE(root.items[0].items.empty());
  // Not even command 0: a menu without values never connects.
  EXPECT_TRUE(counting_->commands.empty()) << "no values asked for";
}

TEST_F(SessionTest, OfflineMenuMarksReadOnlyItems) {
  MenuNode menu = s().Menu("CALIBRATION_OFFLINE", 0, true);
  std::map<std::string, bool> read_only;
  for (const auto& i : menu.items) read_only[i.name] = i.read_only;
  EXPECT_TRUE(read_only.at("measured_parameter"));
  EXPECT_FALSE(read_only.at("lower_range_value"));
  // An unknown menu fails with the menu named.
  EXPECT_THAT(ErrorOf([&] { s().Menu("no_such_menu", 0, false); }), HasSubstr("no menu `no_such_menu`"));
}

TEST_F(SessionTest, SimulationMenuFollowsTheSwitch) {
  EXPECT_EQ(s().Menu("simulation_menu", 0, true).items.size(), 1u);
  // Switching the simulation on makes a second item of the menu show.
  s().Write({{"switch_sim", "1"}});
  EXPECT_EQ(s().Menu("simulation_menu", 0, true).items.size(), 2u);
}

TEST_F(SessionTest, StatusListsSetBitsWithClasses) {
  sim::Config config;
  // A fault in the scenario makes the device report a malfunction.
  config.scenario.faults.push_back({.diagnostic = 111, .from_s = 0, .until_s = -1});
  Start(std::move(config));
  StatusResult st = s().Status();
  EXPECT_TRUE(st.malfunction);
  EXPECT_FALSE(st.command48.empty());
  bool malfunction_bit = false, sensor_bit = false;
  for (const auto& b : st.bits) {
    // The device status byte's bit 0x80, from the first group of bits.
    if (b.variable == "device_status" && b.mask == 0x80) {
      malfunction_bit = true;
      EXPECT_THAT(b.text, HasSubstr("malfunctioned"));
      EXPECT_THAT(b.classes, ElementsAre("more"));
    }
    // A bit of the command 48 bytes, with its class from the module.
    if (b.variable == "xmtr_specific_status_0" && b.mask == 0x10) {
      sensor_bit = true;
      EXPECT_THAT(b.classes, ElementsAre("hardware"));
    }
  }
  EXPECT_TRUE(malfunction_bit);
  EXPECT_TRUE(sensor_bit);
}

TEST_F(SessionTest, StatusOfAHealthyDevice) {
  StatusResult st = s().Status();
  EXPECT_FALSE(st.malfunction);
  // For any variable other than device_status the mask is ANDed with 0, so only device_status bits
  // are checked for 0x80.
  for (const auto& b : st.bits) EXPECT_NE(b.mask & (b.variable == "device_status" ? 0x80u : 0u), 0x80u);
}

TEST_F(SessionTest, RunsAMethodWithTheDeviceAsItsLink) {
  // sim_current: switch the simulation on, set 12 mA, then abort, which switches it off.
  std::ostringstream lines;
  // The script enters 12 at the method's edit, then aborts.
  methods::RunResult r = RunScripted("sim_current", "edit 12\nabort\n", lines);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.abort_requested);
  EXPECT_THAT(lines.str(), HasSubstr("\"op\":\"send\""));
  EXPECT_THAT(lines.str(), HasSubstr("\"response_code\":0"));
  EXPECT_THAT(lines.str(), HasSubstr("abort_simulation"));
  // The abort method leaves the switch off in the host's values.
  EXPECT_EQ(host().values().Get("switch_sim").AsLong(), 0);
  // A command the plans list as a write reached the device during the method.
  EXPECT_THAT(Writes(), Contains(145));
}

// A method that fails after it switched the loop-current simulation on still switches it
// off: the host runs its abort methods, and the run counts as failed.
TEST_F(SessionTest, AFailedMethodRunsItsAbortMethodsOnTheDevice) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::uint64_t> drop;  // requests (from 1) the device leaves unanswered
    const char* error;
  } cases[] = {
      // Request 1 is command 0, 2 switches the simulation on, 3-5 write the current.
      {"an entry that does not parse", "edit abc\n", {}, "'abc' is not a number"},
      {"a lost reply", "edit 11\n", {3, 4, 5}, "no reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Config config;
    // Dropping the requests makes them time out inside the engine as lost replies.
    config.faults.drop_requests = c.drop;
    session_.reset();
    Start(std::move(config));
    std::ostringstream lines;
    methods::RunResult r = RunScripted("sim_current", c.script, lines);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr(c.error));
    EXPECT_THAT(r.abort_methods, ElementsAre("abort_simulation"));
    EXPECT_THAT(lines.str(), HasSubstr(R"({"method":"abort_simulation","op":"end")"));
    // The simulated device's own state: the loop current is no longer fixed.
    EXPECT_FALSE(device_->Read().fixed);
    // Sent through the engine outside the method, to see the device status and current as they are
    // now.
    engine::Outcome two = s().engine().Send(2, std::nullopt, nullptr);
    EXPECT_EQ(two.status.device_status & hart::kLoopCurrentFixed, 0) << "loop current fixed";
    for (const auto& [name, value] : two.received) {
      if (name == "output_current") {
        EXPECT_NE(value.AsDouble(), 12.0) << "the live current, not the simulated one";
      }
    }
  }
}

TEST(FormatValue, FollowsTheDisplayFormat) {
  struct Case {
    Value value;
    const char* format;
    const char* text;
  } cases[] = {
      {Value(2.5f), ".1f", "2.5"},           {Value(2.5f), "%G", "2.5"},
      {Value(12.0), "5.2f", "12.00"},        {Value(std::int16_t{42}), "4d", "42"},
      {Value(std::uint32_t{7}), "10u", "7"}, {Value(0.125), ".4f", "0.1250"},
      {Value("TEXT"), ".4f", "TEXT"},        {Value(), "%G", ""},
  };
  // A value that is not a number ignores the format, and an empty value gives "".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatValue(c.value, c.format), c.text);
  }
}

TEST(StatusClassName, InTheUsersLanguage) {
  EXPECT_EQ(StatusClassName(0, "en"), "hardware");
  EXPECT_EQ(StatusClassName(0, "de"), "Hardware");
  EXPECT_EQ(StatusClassName(13, "fr"), "plus");
  // A code the table does not know falls back to its number.
  EXPECT_EQ(StatusClassName(99, "en"), "class 99");
}

}  // namespace
}  // namespace gnx::session
