/*
 * Checks the command engine end to end against a scripted device: golden request and reply bytes,
 * command 0 addressing, retries and aborts, response-code typing, malformed replies, encoding
 * failures and the states of stored values. Each test builds its layouts from the module fixture's
 * host and sends through a ScriptedDevice that replays queued steps, records the requests it got
 * and notes any request that did not match an expected one. Most tests identify the device first,
 * through Connected or a Rig, because every command but 0 goes to the long address learnt from
 * command 0. Sends pass nullptr as the abort check unless a test is about aborting.
 */
#include "platform/engine/engine.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "hart/codec.h"
#include "hart/frame.h"
#include "platform/engine/wire.h"
#include "platform/layout/layout.h"
#include "platform/text/multilang.h"
#include "testing/engine_golden_rows.h"
#include "testing/module_fixture.h"
#include "testing/scripted_device.h"
#include "transport/serial.h"

namespace gnx::engine {
namespace {

using gnx::testing::Bytes;
using gnx::testing::DeviceStep;
using gnx::testing::FromHex;
using gnx::testing::HexBytes;
using gnx::testing::ScriptedDevice;
using ::testing::HasSubstr;

// A fixed instant, so every stamp the engine writes can be compared exactly.
constexpr auto kReadTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// Manufacturer 0x3C, device type 0x7B and device id 0x123145 make the unique id 0x3C7B123145 that
// later cases give or compare against; the 7 request preambles are what the engine must learn.
hart::Identity TestIdentity() {
  hart::Identity id;
  id.manufacturer_id = 0x3C;
  id.device_type = 0x7B;
  id.request_preambles = 7;
  id.device_id = 0x123145;
  return id;
}

class EngineTest : public gnx::testing::ModuleTest {
 protected:
  // The engine is built from layouts_ and device_, so both must be declared before engine_; host()
  // comes from the base fixture, which is constructed first.
  EngineTest() : layouts_(host()), engine_(layouts_, device_, Options()) {}

  // Rig builds its own engines with the same options, so it needs the protected Options.
  friend struct Rig;
  static EngineOptions Options() {
    EngineOptions o;
    // One static clock is shared by every engine the tests create; it is never advanced, so
    // read_at always equals kReadTime.
    static hart::ManualClock read_time(kReadTime);  // nothing sleeps on it: every read is stamped kReadTime
    o.clock = &read_time;
    o.timeout = std::chrono::milliseconds(300);
    return o;
  }

  // Command 0 answered, so later sends use the long address.
  void Connected() {
    // The identity reply must be queued before Connect, which sends command 0 at once.
    device_.AddIdentity(TestIdentity());
    engine_.Connect(nullptr);
  }

  Outcome Send(std::int32_t number, std::optional<std::int32_t> transaction = std::nullopt) {
    return engine_.Send(number, transaction, nullptr);
  }

  ScriptedDevice device_;
  layout::LayoutReader layouts_;
  Engine engine_;
};

// A device of its own, already identified, for cases that leave steps behind.
struct Rig {
  // A fresh device per Rig keeps steps a case leaves unconsumed from reaching the fixture's
  // device_ or the next case; device is declared before engine, so it exists when the engine takes
  // its reference.
  explicit Rig(layout::LayoutReader& layouts) : engine(layouts, device, EngineTest::Options()) {
    device.AddIdentity(TestIdentity());
    engine.Connect(nullptr);
  }
  ScriptedDevice device;
  Engine engine;
};

// The returned function holds a reference to `values`, so the vector must outlive every call; a
// name not in the list yields a default Value.
ValueOf From(const std::vector<std::pair<std::string, Value>>& values) {
  return [&values](const std::string& name) {
    for (const auto& [n, v] : values) {
      if (n == name) return v;
    }
    return Value();
  };
}

// Turns names and described values into one string, in order, so a mismatch in either shows up in
// one comparison.
std::string Show(const NamedValues& values) {
  std::string out;
  for (const auto& [n, v] : values) out += n + "=" + v.Describe() + " ";
  return out;
}

// ---- Golden rows: every command, 144/145 over every parameter number -------------------

TEST_F(EngineTest, GoldenRowsEncodeRequestsAndDecodeReplies) {
  // Counts rows per command and per parameter number, to prove the golden rows cover what the test
  // name promises.
  std::map<std::int32_t, int> commands;
  std::map<std::int32_t, int> parameters_144, parameters_145;
  for (const auto& row : testing::GoldenRows()) {
    SCOPED_TRACE("command " + std::to_string(row.command) + " transaction " + std::to_string(row.transaction) +
                 " index " + std::to_string(row.index));
    // LayoutReader::Read computes the layout from current values, so the parameter number must be
    // in the store before the layout is read.
    if (row.index >= 0) host().values().Set("variable_array_index", Value(row.index));
    layout::CommandLayout layout = layouts_.Read(row.command, row.transaction);
    NamedValues sent;
    EXPECT_EQ(HexBytes(EncodeRequest(layout, From(row.sent), &sent)), row.request);
    EXPECT_EQ(Show(sent), Show(row.sent));
    // Starts at 99 so the check below proves DecodeReply wrote the count rather than leaving it
    // untouched.
    std::size_t extra = 99;
    NamedValues received = DecodeReply(layout, FromHex(row.reply), false, &extra);
    EXPECT_EQ(Show(received), Show(row.received));
    EXPECT_EQ(extra, 0u);
    ++commands[row.command];
    if (row.command == 144 && row.transaction == 1) ++parameters_144[row.index];
    if (row.command == 145 && row.transaction == 1) ++parameters_145[row.index];
  }
  // The rows must span 29 distinct commands.
  EXPECT_EQ(commands.size(), 29u);
  // Each parameter number must appear exactly once for command 144 and once for command 145, both
  // in transaction 1.
  for (std::int16_t n : testing::kParameterNumbers) {
    EXPECT_EQ(parameters_144[n], 1) << n;
    EXPECT_EQ(parameters_145[n], 1) << n;
  }
}

// The same rows through the whole engine: frame, long address, checks, values out.
TEST_F(EngineTest, GoldenRowsRoundTripThroughTheMaster) {
  // Identified first, so each command goes by long frame to the learnt unique id.
  Connected();
  for (const auto& row : testing::GoldenRows()) {
    SCOPED_TRACE("command " + std::to_string(row.command) + " transaction " + std::to_string(row.transaction) +
                 " index " + std::to_string(row.index));
    if (row.command == 0) continue;  // command 0 has its own test
    if (row.index >= 0) host().values().Set("variable_array_index", Value(row.index));
    // Expect makes the device record an error when the request bytes differ from the golden
    // request.
    device_.Add(
        DeviceStep::Reply(static_cast<std::uint8_t>(row.command), FromHex(row.reply)).Expect(FromHex(row.request)));
    layout::CommandLayout layout = layouts_.Read(row.command, row.transaction);
    Outcome out = engine_.Transact(layout, From(row.sent), nullptr);
    EXPECT_EQ(Show(out.received), Show(row.received));
    // gtest evaluates the streamed message only when the check fails, which is when errors() has
    // an entry to show.
    EXPECT_TRUE(device_.errors().empty()) << device_.errors().back();
    EXPECT_EQ(device_.requests().back()[0], 0x82) << "a long frame";
  }
}

// ---- Master behaviour ------------------------------------------------------------------

// Command 0 by short frame to the polling address, or by long frame to the unique id given.
TEST_F(EngineTest, CommandZeroGoesByShortFrameAndTeachesTheLongAddress) {
  // command0 and command1 are the exact bytes expected for the identify request and for the
  // command 1 request that follows it.
  struct Case {
    hart::MasterRole master;
    std::uint8_t polling;
    std::optional<std::uint64_t> unique_id;
    const char* command0;
    const char* command1;
  };
  // The rows cover both master roles, polling addresses 0 and 63, and a given unique id; with a
  // unique id, command 0 begins like the long-frame command 1 request instead of going by short
  // frame.
  const Case cases[] = {
      {hart::MasterRole::kPrimary, 0, std::nullopt, "02 80 00 00 82", "82 BC 7B 12 31 45 01 00 22"},
      {hart::MasterRole::kSecondary, 0, std::nullopt, "02 00 00 00 02", "82 3C 7B 12 31 45 01 00 A2"},
      {hart::MasterRole::kPrimary, 63, std::nullopt, "02 BF 00 00 BD", "82 BC 7B 12 31 45 01 00 22"},
      {hart::MasterRole::kPrimary, 0, 0x3C7B123145, "82 BC 7B 12 31 45 00 00 23", "82 BC 7B 12 31 45 01 00 22"},
      {hart::MasterRole::kSecondary, 5, 0x3C7B123145, "82 3C 7B 12 31 45 00 00 A3", "82 3C 7B 12 31 45 01 00 A2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command0);
    ScriptedDevice device;
    EngineOptions options = Options();
    options.master = c.master;
    options.polling_address = c.polling;
    options.unique_id = c.unique_id;
    Engine engine(layouts_, device, options);
    device.AddIdentity(TestIdentity());
    // Queued after the identity reply because the engine sends command 0 before command 1.
    device.Add(DeviceStep::Reply(1, FromHex("00 00 20 3F C0 00 00")));
    // The first send of another command identifies the device first.
    engine.Send(1, std::nullopt, nullptr);
    ASSERT_EQ(device.requests().size(), 2u);
    EXPECT_EQ(HexBytes(device.requests()[0]), c.command0);
    EXPECT_EQ(HexBytes(device.requests()[1]), c.command1);
    // The preamble count from the identity reply is used for the following request.
    EXPECT_EQ(device.preambles(), 7);
    ASSERT_TRUE(engine.identity());
    EXPECT_EQ(engine.identity()->device_id, 0x123145u);
    // Connect also stores the identity values in the host's store, not only in the engine.
    EXPECT_EQ(host().values().Get("device_id"), Value(std::int32_t{0x123145}));
  }
}

// A device that answers at the unique id asked but names another identity is refused, both
// named, and taught nothing; one that does not answer there is an error too.
TEST_F(EngineTest, TheIdentityAtAUniqueIdMustBeThatDevices) {
  EngineOptions options = Options();
  // Differs from TestIdentity's unique id in its last digit, so the device answers at an address
  // whose identity does not match.
  options.unique_id = 0x3C7B123146;
  {
    ScriptedDevice device;
    Engine engine(layouts_, device, options);
    device.AddIdentity(TestIdentity());  // 0x3C7B123145
    try {
      // The error must name the address asked, the address that answered and that device's unique
      // id.
      engine.Connect(nullptr);
      ADD_FAILURE() << "connected";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("unique id 0x3C7B123146"));
      EXPECT_THAT(e.what(), HasSubstr("long 3C:7B:123145"));
      EXPECT_THAT(e.what(), HasSubstr("0x3C7B123145"));
    }
    // A refused identity is not kept, so the next send starts with command 0 again.
    EXPECT_FALSE(engine.identity());
  }
  {
    ScriptedDevice device;
    // With no retries one NoReply step is enough; the engine keeps its own copy of the options, so
    // the change reaches only this engine.
    options.retries = 0;
    Engine engine(layouts_, device, options);
    device.Add(DeviceStep::NoReply());
    EXPECT_THROW(engine.Connect(nullptr), Error);
    EXPECT_FALSE(engine.identity());
  }
}

TEST_F(EngineTest, RetriesNoReplyBadChecksumAndBusyThenGivesUp) {
  // Two status bytes, then the command 1 data that the cases expect to decode to 1.5f.
  Bytes reply1 = FromHex("00 00 20 3F C0 00 00");
  // subspan(2) drops the status bytes because MakeReply is given them separately, as zeros.
  hart::Frame bad =
      hart::MakeReply(hart::MakeRequest(TestIdentity().LongAddress(), 1), 0, 0, std::span(reply1).subspan(2));
  Bytes bad_checksum = hart::EncodeFrame(bad);
  // Flipping every bit of the last byte, the checksum, leaves the frame well formed but failing
  // its check.
  bad_checksum.back() ^= 0xFF;
  struct Case {
    const char* name;
    std::vector<DeviceStep> steps;
    // With the default two retries a case gets three attempts; "busy twice" succeeds on the last
    // one.
    int attempts;         // 0: fails
    const char* failure;  // substring when it fails
  };
  const Case cases[] = {
      {"no reply, then a reply", {DeviceStep::NoReply(), DeviceStep::Reply(1, reply1)}, 2, nullptr},
      {"bad checksum, then a reply", {DeviceStep::Raw(bad_checksum), DeviceStep::Reply(1, reply1)}, 2, nullptr},
      {"busy twice, then a reply",
       {DeviceStep::Reply(1, FromHex("20 00")), DeviceStep::Reply(1, FromHex("20 00")), DeviceStep::Reply(1, reply1)},
       3,
       nullptr},
      {"never a reply",
       {DeviceStep::NoReply(), DeviceStep::NoReply(), DeviceStep::NoReply()},
       0,
       "command 1: no reply within 300 ms, after 3 attempts"},
      {"always busy",
       {DeviceStep::Reply(1, FromHex("20 00")), DeviceStep::Reply(1, FromHex("20 00")),
        DeviceStep::Reply(1, FromHex("20 00"))},
       0,
       "busy (response code 32), after 3 attempts"},
      {"always a bad checksum",
       {DeviceStep::Raw(bad_checksum), DeviceStep::Raw(bad_checksum), DeviceStep::Raw(bad_checksum)},
       0,
       "bad checksum, after 3 attempts"},
      {"aborted while waiting", {DeviceStep::Abort(), DeviceStep::Reply(1, reply1)}, 0, "command 1: aborted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(layouts_);
    for (const DeviceStep& step : c.steps) rig.device.Add(step);
    if (c.attempts > 0) {
      Outcome out = rig.engine.Send(1, std::nullopt, nullptr);
      EXPECT_EQ(out.attempts, c.attempts);
      // Each retry adds one note, so a success on attempt n carries n - 1 notes.
      EXPECT_EQ(out.notes.size(), static_cast<std::size_t>(c.attempts - 1));
      // The last field of command 1's reply is measured_parameter.
      EXPECT_EQ(out.received.back().second, Value(1.5f));
      // Every queued step was consumed: no extra attempt was made after the success.
      EXPECT_EQ(rig.device.remaining(), 0u);
    } else {
      try {
        rig.engine.Send(1, std::nullopt, nullptr);
        ADD_FAILURE() << "no error";
      } catch (const Error& err) {
        EXPECT_THAT(err.description(), HasSubstr(c.failure));
      }
    }
    // Each wait used the engine's 300 ms timeout.
    for (auto t : rig.device.timeouts()) EXPECT_EQ(t, std::chrono::milliseconds(300));
  }
  // An abort ends the transaction: the reply queued after it is never asked for.
  Rig rig(layouts_);
  // The abort step ends the wait; the queued reply must stay unread.
  rig.device.Add(DeviceStep::Abort());
  rig.device.Add(DeviceStep::Reply(1, reply1));
  EXPECT_THROW(rig.engine.Send(1, std::nullopt, nullptr), Error);
  EXPECT_EQ(rig.device.remaining(), 1u);
}

// A serial line waits for a reply to begin within the link quiet time, far less than the
// engine's timeout: the error says the time it waited, not the timeout.
TEST_F(EngineTest, NoReplyOnASerialLineNamesTheTimeTheLineWaited) {
  // A pseudo-terminal whose other side is open and never answers.
  const int silent = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(silent, 0);
  char name[128] = {};
  ASSERT_EQ(::grantpt(silent), 0);
  ASSERT_EQ(::unlockpt(silent), 0);
  // ptsname_r gives the path of the pseudo-terminal's other side, which the serial transport opens
  // as its line.
  ASSERT_EQ(::ptsname_r(silent, name, sizeof name), 0);
  std::unique_ptr<transport::SerialMaster> line;
  ASSERT_NO_THROW(line = transport::SerialMaster::Open({.path = name}));
  EngineOptions options = Options();
  // A timeout far above the line's own wait, so the check below can tell the two apart.
  options.timeout = std::chrono::milliseconds(2000);
  options.retries = 2;
  Engine engine(layouts_, *line, options);
  try {
    engine.Connect(nullptr);
    ADD_FAILURE() << "a silent line answered";
  } catch (const Error& err) {
    // 33 character times at 1200 baud and the 50 ms latency allowance, for each of 3 attempts.
    EXPECT_THAT(err.description(),
                HasSubstr("command 0: serial:" + std::string(name) + ": no reply within 353 ms, after 3 attempts"));
    EXPECT_THAT(err.description(), ::testing::Not(HasSubstr("2000 ms")));
  }
  // The transport is closed before the pseudo-terminal side it holds open.
  line.reset();
  ::close(silent);
}

// A caller that waits out a busy device itself gets the last busy reply as an error outcome.
TEST_F(EngineTest, StillBusyComesBackToACallerThatAsksForIt) {
  Rig rig(layouts_);
  // Busy on all three attempts, with device status 0x40.
  for (int i = 0; i < 3; ++i) rig.device.Add(DeviceStep::Reply(1, FromHex("20 40")));
  const layout::CommandLayout layout = layouts_.Read(1);
  const std::vector<std::pair<std::string, Value>> none;
  // With kReturn the still-busy reply comes back as an outcome instead of throwing.
  Outcome out = rig.engine.Transact(layout, From(none), nullptr, StillBusy::kReturn);
  EXPECT_EQ(out.attempts, 3);
  EXPECT_EQ(out.status.response_code, 32);
  EXPECT_EQ(out.response_type, kMiscError);
  EXPECT_FALSE(out.data_accepted());
  std::vector<std::string> names;
  for (const auto& [name, value] : out.received) names.push_back(name);
  // An error-class outcome carries only the two status variables, none of the command's data.
  EXPECT_EQ(names, (std::vector<std::string>{"response_code", "device_status"}));
  EXPECT_EQ(rig.device.remaining(), 0u);
  // Any other unlisted code is still an error.
  Rig other(layouts_);
  // kReturn changes only the still-busy case; a reply with code 33 still throws.
  other.device.Add(DeviceStep::Reply(1, FromHex("21 00")));
  EXPECT_THROW(other.engine.Transact(layout, From(none), nullptr, StillBusy::kReturn), Error);
}

// A code command 13's own list (0, 6, 16) does not name is the common code of that number:
// its class and its common text; a communication-error byte reads as its bits. A listed
// code keeps the list's class and text.
TEST_F(EngineTest, CodesTheListDoesNotNameAreTheCommonOnes) {
  // listed says whether command 13's own list names the code; type -1 marks a communication-error
  // byte.
  struct Case {
    const char* reply;
    const char* text;
    std::int32_t type;
    bool listed;
  };
  const Case cases[] = {
      {"40 00", "Command not implemented", kMiscError, false},
      {"07 00", "In write-protect mode", kModeError, false},
      {"02 00", "Invalid selection", kDataEntryError, false},
      {"08 00 41 4B 71 C3 18 20 41 4B 71 C3 18 20 41 4B 71 C3 18 20 0C 0B 78", "Command-specific warning", kMiscWarning,
       false},
      {"10 00", "Access restricted", kModeError, true},
      {"06 00", "Field device specific error", kMiscError, true},
      {"90 00", "Framing error", -1, false},
      {"C2 00", "Buffer overflow, vertical parity error", -1, false},
  };
  const layout::CommandLayout layout = layouts_.Read(13);
  const std::vector<std::pair<std::string, Value>> none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Rig rig(layouts_);
    rig.device.Add(DeviceStep::Reply(13, FromHex(c.reply)));
    Outcome out = rig.engine.Transact(layout, From(none), nullptr, StillBusy::kReturn);
    EXPECT_EQ(out.response_type, c.type);
    // Code() yields nullptr for a code the command's list does not name.
    EXPECT_EQ(!out.comm_error() && layout.Code(out.status.response_code) != nullptr, c.listed);
    // Among these cases only the warning is of a class whose data counts; the errors and the
    // communication errors are not.
    EXPECT_EQ(out.data_accepted(), c.type == kMiscWarning);
    // CodeText takes the first status byte itself, so a communication-error byte yields the texts
    // of its bits rather than a response code's.
    EXPECT_EQ(text::Select(layout.CodeText(out.status.FirstByte()), "en"), c.text);
  }
}

TEST_F(EngineTest, AnAbortBeforeSendingSendsNothing) {
  Connected();
  std::size_t before = device_.requests().size();
  // The abort check is already true before the request would go out.
  EXPECT_THROW(engine_.Send(1, std::nullopt, [] { return true; }), Error);
  // The count of requests is unchanged: the abort left the line untouched.
  EXPECT_EQ(device_.requests().size(), before);
}

// ---- Response codes and reply lengths --------------------------------------------------

TEST_F(EngineTest, ResponseCodesAreTypedByTheCommandsOwnList) {
  struct Case {
    const char* reply;
    std::int32_t type;
    // Names of the received variables, in the order the outcome lists them.
    std::vector<std::string> stored;  // variables the outcome yields
    std::size_t notes;
  };
  const Case cases[] = {
      {"00 00 20 3F C0 00 00", kSuccess, {"response_code", "device_status", "lin_units", "measured_parameter"}, 0},
      // Code 8 is a warning for command 1: the values count.
      {"08 40 20 3F C0 00 00", kMiscWarning, {"response_code", "device_status", "lin_units", "measured_parameter"}, 0},
      // Error types yield the status alone, and may carry no data at all.
      {"06 00", kMiscError, {"response_code", "device_status"}, 0},
      {"10 80 20 3F C0 00 00", kModeError, {"response_code", "device_status"}, 0},
      // A newer device's longer reply: the extra bytes are ignored and noted.
      {"00 00 20 3F C0 00 00 AA BB",
       kSuccess,
       {"response_code", "device_status", "lin_units", "measured_parameter"},
       1},
      // A communication-error byte: comm_status and nothing else.
      {"90 00", -1, {"comm_status"}, 0},
  };
  Connected();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    device_.Add(DeviceStep::Reply(1, FromHex(c.reply)));
    Outcome out = Send(1);
    EXPECT_EQ(out.response_type, c.type);
    std::vector<std::string> names;
    for (const auto& [n, v] : out.received) names.push_back(n);
    EXPECT_EQ(names, c.stored);
    EXPECT_EQ(out.notes.size(), c.notes);
    // The status buffer is the reply's first two bytes as received, including after a
    // communication error.
    EXPECT_EQ(out.StatusBytes(), (std::vector<std::uint8_t>{FromHex(c.reply)[0], FromHex(c.reply)[1]}));
  }
  device_.Add(DeviceStep::Reply(1, FromHex("90 00")));
  Outcome comm = Send(1);
  // 0x90 has its top bit set, marking a communication error; the remaining bits, 0x10, become
  // comm_status.
  EXPECT_EQ(comm.received[0].second, Value(std::uint8_t{0x10}));
}

// ---- Bad input: every malformed reply its own error, nothing stored ---------------------

TEST_F(EngineTest, MalformedRepliesAreRejectedAndNothingIsStored) {
  Connected();
  const hart::Address device = TestIdentity().LongAddress();
  // Builds an encoded reply to `command` as if it came from `from`, with the given data in place
  // of status and fields.
  auto frame = [](std::uint8_t command, Bytes data, hart::Address from) {
    hart::Frame f = hart::MakeReply(hart::MakeRequest(from, command), 0, 0);
    f.data = std::move(data);
    return hart::EncodeFrame(f);
  };
  hart::Address other = hart::Address::Long(0x3C, 0x7B, 0x123146);
  // The device's own id, but addressed through the secondary master role, which this primary
  // engine did not use.
  hart::Address secondary = hart::Address::Long(0x3C, 0x7B, 0x123145, hart::MasterRole::kSecondary);
  Bytes stx = frame(1, FromHex("00 00 20 3F C0 00 00"), device);
  // Replaces the delimiter and recomputes the checksum over every byte but the last, so the
  // delimiter is the only fault.
  stx[0] = 0x82;
  stx.back() = hart::Checksum(std::span(stx).first(stx.size() - 1));
  Bytes truncated = frame(1, FromHex("00 00 20 3F C0 00 00"), device);
  // Cutting three bytes leaves the frame shorter than its own byte count says.
  truncated.resize(truncated.size() - 3);

  struct Case {
    const char* name;
    std::int32_t command;
    std::optional<std::int32_t> transaction;
    // Cases for command 144 set the index the request carries, to check the echo and a range.
    std::int16_t index;  // variable_array_index, -1: not set
    DeviceStep step;
    const char* error;
  };
  const Case cases[] = {
      {"short reply", 1, {}, -1, DeviceStep::Reply(1, FromHex("00 00 20 3F C0")), "is short"},
      {"short after a warning", 1, {}, -1, DeviceStep::Reply(1, FromHex("08 00 20")), "is short"},
      {"no status bytes", 1, {}, -1, DeviceStep::Reply(1, FromHex("00")), "fewer than the two status bytes"},
      {"wrong command",
       1,
       {},
       -1,
       DeviceStep::Raw(frame(2, FromHex("00 00 20 3F C0 00 00"), device)),
       "is for command 2"},
      {"wrong device", 1, {}, -1, DeviceStep::Raw(frame(1, FromHex("00 00 20 3F C0 00 00"), other)), "comes from"},
      {"reply to the other master",
       1,
       {},
       -1,
       DeviceStep::Raw(frame(1, FromHex("00 00 20 3F C0 00 00"), secondary)),
       "comes from"},
      {"not an ACK", 1, {}, -1, DeviceStep::Raw(stx), "not an ACK"},
      {"truncated frame", 1, {}, -1, DeviceStep::Raw(truncated), "malformed"},
      {"garbage", 1, {}, -1, DeviceStep::Raw(FromHex("FF FF 13 37")), "malformed"},
      {"unknown response code",
       1,
       {},
       -1,
       DeviceStep::Reply(1, FromHex("41 00 20 3F C0 00 00")),
       "unknown response code 65"},
      {"index echo mismatch", 144, 1, 152, DeviceStep::Reply(144, FromHex("00 00 97 07 3F C0 00 00")),
       "carries `variable_array_index` 151, the request asked for 152"},
      {"NaN where the range forbids it", 144, 1, 148, DeviceStep::Reply(144, FromHex("00 00 94 27 7F A0 00 00")),
       "which its range forbids"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the Rig, so the Rig's Connect does not run with a stale layout; the value stays
    // in the store for later cases.
    if (c.index >= 0) host().values().Set("variable_array_index", Value(c.index));
    Rig rig(layouts_);
    // Taken after the Rig's Connect, which stores the identity values, so only what this send
    // would store counts.
    auto before = host().values().all();
    rig.device.Add(c.step);
    // A good reply queued behind the bad one: if the engine tried again it would take this one,
    // and remaining() would drop to 0.
    rig.device.Add(DeviceStep::Reply(static_cast<std::uint8_t>(c.command), FromHex("00 00")));  // for a retry
    try {
      Outcome out = rig.engine.Send(c.command, c.transaction, nullptr);
      // Reached only when Send wrongly accepts the reply; Store would then change the values
      // compared below.
      rig.engine.Store(out);
      ADD_FAILURE() << "accepted: " << Show(out.received);
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.error));
    }
    EXPECT_EQ(host().values().all(), before);
    EXPECT_EQ(rig.device.remaining(), 1u) << "the malformed reply was tried again";
  }
}

// A date that is no calendar date (00 00 00: never set) never fails a read: it comes as its
// bytes, and a write of the variables beside it sends those bytes back.
TEST_F(EngineTest, DatesThatAreNoCalendarDateComeAsTheirBytes) {
  struct Case {
    const char* bytes;
    const char* value;
  };
  const Case cases[] = {
      {"00 00 00", "00 00 00"}, {"20 0D 78", "20 0D 78"}, {"1F 04 78", "1F 04 78"}, {"0C 0B 78", "2020-11-12"}};
  const std::string tag_and_descriptor = "41 4B 71 C3 18 20 11 08 03 14 C3 20 DE 08 20 82 08 20";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Rig rig(layouts_);
    // A command 13 reply whose last three bytes are the date under test.
    rig.device.Add(DeviceStep::Reply(13, FromHex("00 00 " + tag_and_descriptor + " " + c.bytes)));
    Outcome out = rig.engine.Send(13, std::nullopt, nullptr);
    rig.engine.Store(out);
    EXPECT_EQ(host().values().Get("date"), Value(c.value));
    // A value marked as raw bytes only when it is the bytes themselves.
    EXPECT_EQ(IsRawDate(host().values().Get("date")), std::string(c.value) == c.bytes);
    const std::string request = tag_and_descriptor + " " + c.bytes;
    // Command 18 must send the stored tag, descriptor and date back exactly as they were read, raw
    // date bytes included.
    rig.device.Add(DeviceStep::Reply(18, FromHex("00 00 " + request)).Expect(FromHex(request)));
    ASSERT_NO_THROW(out = rig.engine.Send(18, std::nullopt, nullptr)) << ::testing::PrintToString(rig.device.errors());
    EXPECT_EQ(out.response_type, kSuccess);
  }
}

TEST_F(EngineTest, RequestsThatCannotBeEncodedSendNothing) {
  Connected();
  struct Case {
    const char* name;
    std::int32_t command;
    std::optional<std::int32_t> transaction;
    std::vector<std::pair<std::string, Value>> values;
    const char* error;
  };
  // Each case leaves the values it set in the store; later cases set what they need themselves.
  const Case cases[] = {
      {"empty reference in the request",
       145,
       1,
       {{"variable_array_index", Value(std::int16_t{7})}},
       "command 145 transaction 1, request field 2 (empty reference)"},
      // A reply that could not be read is not asked for either.
      {"empty reference in the reply",
       144,
       1,
       {{"variable_array_index", Value(std::int16_t{7})}},
       "command 144 transaction 1, reply field 4 (empty reference)"},
      {"text that is not packed ASCII", 11, {}, {{"tag", Value("TAG~1")}}, "`tag`"},
      {"text too long", 11, {}, {{"tag", Value("ABCDEFGHI")}}, "`tag`"},
      {"value beyond its bytes", 6, {}, {{"polling_address", Value(std::int32_t{256})}}, "does not fit 1 byte"},
      {"negative unsigned", 6, {}, {{"polling_address", Value(std::int16_t{-1})}}, "does not fit"},
      {"fraction for an integer", 6, {}, {{"polling_address", Value(1.5)}}, "not a whole number"},
      {"text for a number", 6, {}, {{"polling_address", Value("two")}}, "not a number"},
      {"no calendar date", 18, {}, {{"tag", Value("PT-101")}, {"date", Value("2020-02-30")}}, "not a date"},
      {"non-finite where the range forbids it",
       145,
       1,
       {{"variable_array_index", Value(std::int16_t{148})}, {"max_alarm_current", Value(NAN)}},
       "range forbids"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Send encodes from the host's store, so the bad values go there rather than into a ValueOf.
    for (const auto& [n, v] : c.values) host().values().Set(n, v);
    std::size_t before = device_.requests().size();
    try {
      Send(c.command, c.transaction);
      ADD_FAILURE() << "sent";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.error));
    }
    // No request reached the device in any case.
    EXPECT_EQ(device_.requests().size(), before);
  }
}

// ---- Value states ----------------------------------------------------------------------

TEST_F(EngineTest, StoredValuesKnowTheirState) {
  auto& values = host().values();
  // Nothing has read this variable yet.
  EXPECT_EQ(values.Info("pressure_damping").state, ref::ValueState::kNeverRead);
  Connected();
  // Connect stores the identity values as read, stamped with the manual clock's time.
  EXPECT_EQ(values.Info("device_id").state, ref::ValueState::kRead);
  EXPECT_EQ(values.Info("device_id").read_at, kReadTime);

  device_.Add(DeviceStep::Reply(15, FromHex("00 00 00 00 07 42 C8 00 00 00 00 00 00 3F 80 00 00 00 00")));
  engine_.Store(Send(15));
  EXPECT_EQ(values.Info("pressure_damping").state, ref::ValueState::kRead);
  EXPECT_EQ(values.Get("pressure_damping"), Value(1.0f));

  // A local change marks the value edited until a write is accepted.
  values.Set("pressure_damping", Value(2.5));
  EXPECT_EQ(values.Info("pressure_damping").state, ref::ValueState::kEdited);
  // Command 34 writes it; the reply echoes the value the device settled on.
  device_.Add(DeviceStep::Reply(34, FromHex("00 00 40 20 00 00")).Expect(FromHex("40 20 00 00")));
  Outcome out = Send(34);
  EXPECT_EQ(out.written, std::vector<std::string>{"pressure_damping"});
  engine_.Store(out);
  EXPECT_EQ(values.Info("pressure_damping").state, ref::ValueState::kWritten);
  // The value read back from the reply replaces the edited one, now as a float.
  EXPECT_EQ(values.Get("pressure_damping"), Value(2.5f));

  // An error reply stores the status alone and writes nothing.
  values.Set("pressure_damping", Value(99.0));
  // Response code 7 from command 34 is an error class, so nothing counts as written.
  device_.Add(DeviceStep::Reply(34, FromHex("07 00")));
  out = Send(34);
  EXPECT_TRUE(out.written.empty());
  engine_.Store(out);
  // The value stays edited because the write was refused, while the status from the error reply is
  // still stored.
  EXPECT_EQ(values.Info("pressure_damping").state, ref::ValueState::kEdited);
  EXPECT_EQ(values.Get("response_code"), Value(std::uint8_t{7}));
}

}  // namespace
}  // namespace gnx::engine
