// Every command of the transmitter, answered at the application level: reply bytes, response
// codes and status, from a device at its factory settings with no pressure applied.
#include "sim/commands.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "hart/status.h"
#include "sim/params.h"
#include "sim/tables.h"
#include "testing/sim_device.h"

namespace sim {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::F;

// NOLINTBEGIN(cert-err58-cpp): constants of the tests; an allocation that fails before main ends the run anyway
const Bytes kTag = {0x58, 0x13, 0x94, 0x3D, 0x22, 0x53};                                             // "VANTORIS"
// The factory descriptor: the 12 bytes that follow the tag in command 13's reply.
const Bytes kDescriptor = {0x10, 0x91, 0x86, 0xBA, 0x04, 0x12, 0x15, 0x34, 0xD5, 0x48, 0x58, 0x20};  // "DIFF. PRESSURE"
// Command 12's 24-byte message on a device whose message was never written.
const Bytes kBlankMessage = {0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20,
                             0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20};
// A full 24-byte message for command 17, which command 12 must then return unchanged.
const Bytes kHello = {0x20, 0x53, 0x0C, 0x3E, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20,
                      0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20};  // "HELLO"
// The tag that command 18 writes in these tests. After that write, command 11 answers for this tag
// and is silent for kTag.
const Bytes kPt101 = {0x41, 0x4B, 0x71, 0xC3, 0x18, 0x20};                                      // "PT-101"
// The 12-byte descriptor written by command 18 next to kPt101.
const Bytes kLine2 = {0x30, 0x93, 0x85, 0x83, 0x28, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20};  // "LINE 2"
// The identity reply, which is the same for command 0 and for command 11 with the device's own
// tag.
const Bytes kIdentity = {0xFE, 0x5A, 0x09, 0x05, 0x05, 0x07, 0x47, 0x08, 0x00, 0x0A, 0x1B, 0x2C};
// NOLINTEND(cert-err58-cpp)

struct CommandRow {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table, in this order
  // Shown by SCOPED_TRACE, so a failing row can be told from the others.
  const char* what;
  std::uint8_t command;
  // Only the request's data bytes; Send supplies the address and the command number.
  Bytes request;
  std::uint8_t code;
  // The data expected after the two status bytes, as Outcome::data holds it.
  Bytes reply;
  // The device status byte. The tests read its bits as HART defines them: 0x40 configuration
  // changed, 0x20 cold start, 0x10 more status available, 0x08 loop current fixed.
  std::uint8_t status;
};

// Every test gets a device that is started and has already been polled once, so no row sees the
// cold-start bit unless it restarts the device.
class Commands : public testing::SimDevice {
 protected:
  // The table tests call this again for each row, so every row starts from a fresh device and none
  // inherits the writes of an earlier one.
  void SetUp() override {
    // Without this first command 0, the cold-start bit would be set in the first reply of every
    // test.
    Start();
    Send(0);  // the primary master has seen the cold start
  }
};

// Each row runs on a fresh device at 0 mbar. Writes expect 0x40 and command 40 expects 0x08.
// Command 38 expects 0x00 because it clears the configuration-changed flag itself, and 42 expects
// 0x00 because its reply goes out before the restart.
TEST_F(Commands, EveryCommandAnswersAsTheDeviceDocumentsIt) {
  const CommandRow rows[] = {
      {"0 identity", 0, {}, 0, kIdentity, 0x00},
      {"1 PV in mbar", 1, {}, 0, Cat({{0x08}, F(0)}), 0x00},
      {"2 current and percent", 2, {}, 0, Cat({F(4), F(0)}), 0x00},
      {"3 current, PV, SV", 3, {}, 0, Cat({F(4), {0x08}, F(0), {0x20}, F(23)}), 0x00},
      {"6 polling address", 6, {0x03}, 0, {0x03}, 0x40},
      {"11 identity by tag", 11, kTag, 0, kIdentity, 0x00},
      {"12 message", 12, {}, 0, kBlankMessage, 0x00},
      {"13 tag, descriptor, date", 13, {}, 0, Cat({kTag, kDescriptor, {0x01, 0x01, 0x7E}}), 0x00},
      {"14 sensor", 14, {}, 0, Cat({{0xD1, 0x96, 0x68, 0x08}, F(2000), F(-2000), F(20)}), 0x00},
      {"15 output", 15, {}, 0, Cat({{0x01, 0x00, 0x08}, F(1000), F(0), F(0), {0x00, 0x5A}}), 0x00},
      {"16 final assembly number", 16, {}, 0, {0x00, 0x00, 0x00}, 0x00},
      {"17 message", 17, kHello, 0, kHello, 0x40},
      {"18 tag, descriptor, date", 18, Cat({kPt101, kLine2, {0x0C, 0x0B, 0x78}}), 0,
       Cat({kPt101, kLine2, {0x0C, 0x0B, 0x78}}), 0x40},
      {"19 final assembly number", 19, {0x00, 0x01, 0x02}, 0, {0x00, 0x01, 0x02}, 0x40},
      {"34 damping", 34, F(2), 0, F(2), 0x40},
      {"36 upper range at 0 mbar: span pushed to the minimum", 36, {}, 14, {}, 0x40},
      {"37 lower range at 0 mbar", 37, {}, 0, {}, 0x40},
      {"38 reset configuration changed", 38, {}, 0, {}, 0x00},
      {"40 fixed current", 40, F(12), 0, F(12), 0x08},
      {"42 master reset", 42, {}, 0, {}, 0x00},
      {"43 zero", 43, {}, 0, {}, 0x40},
      {"44 PV unit bar", 44, {0x07}, 0, {0x07}, 0x40},
      {"48 additional status", 48, {}, 0, {0x00, 0x00, 0x00}, 0x00},
      {"59 response preambles", 59, {0x07}, 0, {0x07}, 0x40},
      {"108 burst command", 108, {0x02}, 0, {0x02}, 0x40},
      {"109 burst mode", 109, {0x01}, 0, {0x01}, 0x40},
      {"142 display format", 142, {0x00}, 0, {0x00, 0x01}, 0x00},
      {"144 lower range value", 144, {0x01}, 0, Cat({{0x01, 0x08}, F(0)}), 0x00},
      {"145 upper range value", 145, Cat({{0x02, 0x08}, F(1500)}), 0, Cat({{0x02, 0x08}, F(1500)}), 0x40},
  };
  // The same count as the `listed` map in RandomRequestsOnlyGiveListedCodes, so a command added to
  // one table must be added to the other.
  static_assert(std::size(rows) == 29);
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.what);
    // This is needed because rows such as 40 (fixed current) and 42 (restart) leave a state that
    // would change the expected answers of later rows.
    SetUp();
    Reply r = Send(row.command, row.request);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.data, row.reply);
    EXPECT_EQ(r.status, row.status);
  }
}

// The writes build on each other on one device. Each write is checked through the read command
// that reports the same setting.
TEST_F(Commands, WritesAreReadBack) {
  Send(17, kHello);
  EXPECT_EQ(Send(12).data, kHello);
  Send(18, Cat({kPt101, kLine2, {0x0C, 0x0B, 0x78}}));
  EXPECT_EQ(Send(13).data, Cat({kPt101, kLine2, {0x0C, 0x0B, 0x78}}));
  Send(34, F(2));
  Send(44, {0x07});
  // Byte 0 of command 1 is the PV unit code, which command 44 has just changed.
  EXPECT_EQ(Send(1).data[0], 0x07);
  Reply output = Send(15);
  // Command 15's layout is three code bytes, then the upper range value at offset 3, the lower at
  // 7 and the damping at 11. So offset 11 reads the 2 s written by command 34.
  EXPECT_EQ(testing::FloatAt(output.data, 11), 2.0f);
  Send(145, Cat({{0x09, 0xFA}, {0x07}}));  // pressure unit bar: the range now reads in bar
  output = Send(15);
  // The range unit in command 15 follows the pressure unit written through parameter 9.
  EXPECT_EQ(output.data[2], 0x07);
  // The 1000 mbar factory upper range value now reads as 1.0, because 1000 mbar is 1 bar.
  EXPECT_FLOAT_EQ(testing::FloatAt(output.data, 3), 1.0f);
}

// Each request is one byte or more short of what the command needs. Examples are 17 with 23 of 24
// message bytes, 18 with 20 of 21, and 40 with 3 bytes of a 4-byte float. The last 145 row passes
// the row's minimum but gives parameter 1 only 3 of its 4 value bytes, so the handler's own width
// check answers 5.
TEST_F(Commands, TooFewDataBytesAnswerFiveAndChangeNothing) {
  const std::pair<std::uint8_t, Bytes> rows[] = {
      {6, {}},
      {11, {1, 2, 3}},
      {17, Bytes(23, 0x20)},
      {18, Bytes(20, 0x20)},
      {19, {1, 2}},
      {34, {1, 2, 3}},
      {40, {0x41, 0x40, 0}},
      {44, {}},
      {59, {}},
      {108, {}},
      {109, {}},
      {142, {}},
      {144, {}},
      {145, {}},
      {145, {0x01, 0x08, 0, 0, 0}},
  };
  for (const auto& [command, data] : rows) {
    SCOPED_TRACE(::testing::Message() << "command " << int(command) << " with " << data.size() << " bytes");
    // The device's configuration is compared whole, so a partial store before the refusal would
    // also fail the check.
    Configuration before = device_->configuration();
    Reply r = Send(command, data);
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(r.data.empty());
    // A refused request must not set the configuration-changed bit.
    EXPECT_EQ(r.status & 0x40, 0);
    EXPECT_EQ(device_->configuration(), before);
  }
}

// Numbers without a row in the command table answer 64 with no data. The four data bytes make sure
// the answer comes from the missing row, not from the request's length.
TEST_F(Commands, OtherCommandsAreNotImplemented) {
  for (std::uint8_t command : {4, 5, 7, 35, 39, 41, 45, 50, 143, 146, 200, 255}) {
    SCOPED_TRACE(int(command));
    Reply r = Send(command, {0, 0, 0, 0});
    EXPECT_EQ(r.code, 64);
    EXPECT_TRUE(r.data.empty());
  }
}

// The rows run one after the other on one device without SetUp. This is sound only because every
// row is refused and changes nothing; a row that succeeded would shift what later rows see.
TEST_F(Commands, ValuesOutsideListOrLimitsAreRefusedAndKept) {
  const CommandRow rows[] = {
      {"polling address above 15", 6, {16}, 2, {}, 0},
      {"damping above 100 s", 34, F(101), 3, {}, 0},
      {"damping below 0", 34, F(-1), 4, {}, 0},
      {"damping not a number", 34, {0x7F, 0xA0, 0x00, 0x00}, 3, {}, 0},
      {"fixed current above 22.5 mA", 40, F(23), 3, {}, 0},
      {"fixed current below 3.6 mA", 40, F(3), 4, {}, 0},
      {"percent is no unit of the linear mode", 44, {57}, 2, {}, 0},
      {"4 response preambles", 59, {4}, 4, {}, 0},
      {"21 response preambles", 59, {21}, 3, {}, 0},
      {"burst command 4", 108, {4}, 2, {}, 0},
      {"burst mode 2", 109, {2}, 2, {}, 0},
      {"display format index 1", 142, {1}, 2, {}, 0},
      {"parameter 38 does not exist", 144, {38}, 2, {}, 0},
      {"write parameter 38", 145, {38, 250, 0}, 2, {}, 0},
      {"pressure unit 99", 145, {9, 250, 99}, 2, {}, 0},
      {"maximum alarm current 23 mA", 145, Cat({{148, 39}, F(23)}), 3, {}, 0},
      {"maximum alarm current 20 mA", 145, Cat({{148, 39}, F(20)}), 4, {}, 0},
      {"simulation current 3 mA", 145, Cat({{114, 39}, F(3)}), 4, {}, 0},
      {"locking code 9995", 145, {153, 250, 0x27, 0x0B}, 9, {}, 0},
      {"locking code 10000", 145, {153, 250, 0x27, 0x10}, 3, {}, 0},
      {"reset code 1", 145, {41, 250, 0x00, 0x01}, 9, {}, 0},
      {"read-only damped pressure", 145, Cat({{151, 8}, F(1)}), 2, {}, 0},
      {"lower range value above the sensor", 145, Cat({{1, 8}, F(3000)}), 3, {}, 0},
      {"upper range value below the sensor", 145, Cat({{2, 8}, F(-3000)}), 4, {}, 0},
      {"alarm mode 242 needs newer software", 145, {8, 250, 242}, 2, {}, 0},
      {"gasket 15", 145, {166, 250, 15}, 2, {}, 0},
      {"table point 22", 145, {55, 250, 22}, 2, {}, 0},
      {"density factor 0", 145, Cat({{52, 250}, F(0)}), 4, {}, 0},
      {"display value not a number", 145, {49, 8, 0x7F, 0xA0, 0x00, 0x00}, 9, {}, 0},
  };
  // Only the code, the empty reply and the unchanged configuration are checked here, so each row's
  // reply and status columns are left empty.
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.what);
    Configuration before = device_->configuration();
    Reply r = Send(row.command, row.request);
    EXPECT_EQ(r.code, row.code);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.status & 0x40, 0) << "no configuration change";
    EXPECT_EQ(device_->configuration(), before);
  }
}

// Command 18's date: a day of the calendar, or 00 00 00 for a date never set (or cleared).
// Anything else is refused with "field device specific error" and nothing is stored, not
// even the tag and descriptor beside it.
TEST_F(Commands, WrittenDatesAreCalendarDaysOrCleared) {
  // One case for command 18's date field, written with the fixed kPt101 and kLine2 beside it.
  struct DateRow {
    const char* what;
    Bytes date;
    std::uint8_t code;
  };
  // The third date byte is the year counted from 1900, as the labels pair them. So years 0 and 100
  // are the two century years: one not divisible by 400, where 29 February is refused, and one
  // divisible by 400, where it is accepted.
  const DateRow rows[] = {
      {"12 November 2020", {0x0C, 0x0B, 0x78}, 0},
      {"00 00 00: cleared", {0x00, 0x00, 0x00}, 0},
      {"29 February 2024, a leap year", {29, 2, 124}, 0},
      {"29 February 2023", {29, 2, 123}, 6},
      {"29 February 2000, a leap year", {29, 2, 100}, 0},
      {"29 February 1900, no leap year", {29, 2, 0}, 6},
      {"31 February", {31, 2, 120}, 6},
      {"31 April", {31, 4, 120}, 6},
      {"month 13", {1, 13, 120}, 6},
      {"day 32", {32, 1, 120}, 6},
      {"day 0 of month 5", {0, 5, 120}, 6},
      {"day 5 of month 0", {5, 0, 120}, 6},
      {"day and month 0 in 2020", {0, 0, 120}, 6},
      {"1 January 1900", {1, 1, 0}, 0},
      {"31 December 2155", {31, 12, 255}, 0},
  };
  for (const DateRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh device per row is needed because an accepted row stores the new tag, and the refused
    // branch compares command 13 against the factory tag, descriptor and date.
    SetUp();
    Configuration before = device_->configuration();
    Reply r = Send(18, Cat({kPt101, kLine2, row.date}));
    EXPECT_EQ(r.code, row.code);
    // On a refusal, command 13 must still show the factory values. This proves the tag and
    // descriptor were rejected together with the bad date.
    if (row.code != 0) {
      EXPECT_TRUE(r.data.empty());
      EXPECT_EQ(r.status & 0x40, 0) << "no configuration change";
      EXPECT_EQ(device_->configuration(), before);
      EXPECT_EQ(Send(13).data, Cat({kTag, kDescriptor, {0x01, 0x01, 0x7E}}));
      continue;
    }
    EXPECT_EQ(r.data, Cat({kPt101, kLine2, row.date}));
    EXPECT_EQ(r.status & 0x40, 0x40);
    EXPECT_EQ(Send(13).data, Cat({kPt101, kLine2, row.date}));
  }
}

// Command 59 takes 5 to 20 response preambles, both ends included.
TEST_F(Commands, ResponsePreamblesFrom5To20) {
  // The number of response preambles requested, and the code expected for it.
  struct PreambleRow {
    std::uint8_t preambles;
    std::uint8_t code;
  };
  // Both ends (5 and 20) are accepted. Just outside them, 4 and 21 are refused, as are the
  // extremes 0 and 255. Values below the range answer 4 and values above it answer 3.
  const PreambleRow rows[] = {{5, 0}, {20, 0}, {4, 4}, {21, 3}, {0, 4}, {255, 3}};
  for (const PreambleRow& row : rows) {
    SCOPED_TRACE(int(row.preambles));
    SetUp();
    // Setting 7 first gives a value that differs from both ends of the range, so the refused
    // branch can prove that nothing was stored.
    ASSERT_EQ(Send(59, {7}).code, 0);
    // Clearing the flag here means the 0x40 expected on success comes from this write alone.
    Send(38);  // configuration changed seen
    Reply r = Send(59, {row.preambles});
    EXPECT_EQ(r.code, row.code);
    if (row.code == 0) {
      EXPECT_EQ(r.data, Bytes{row.preambles});
      EXPECT_EQ(r.status & 0x40, 0x40);
      EXPECT_EQ(device_->response_preambles(), row.preambles);
    } else {
      EXPECT_TRUE(r.data.empty());
      EXPECT_EQ(r.status & 0x40, 0);
      // A refused value must leave the 7 written above in place.
      EXPECT_EQ(device_->response_preambles(), 7);
    }
  }
}

// Command 40: a current from 3.6 to 22.5 mA fixes the loop current, 0 frees it; a current
// outside is refused and leaves the loop as it was.
TEST_F(Commands, FixedCurrentModeIsEnteredAndLeft) {
  // A device with live pressure is needed, so the test can see the loop leave fixed mode and
  // follow the process again.
  Config config;
  // With the factory range of 0 to 1000 mbar, 500 mbar is 50 %, which gives 4 + 0.5 × 16 = 12 mA.
  config.scenario.pressure_pa = Signal::Constant(50000);  // 500 mbar: 12 mA live
  Start(config);
  Send(0);
  Reply enter = Send(40, F(20));
  EXPECT_EQ(enter.code, 0);
  EXPECT_EQ(enter.data, F(20));
  EXPECT_EQ(enter.status & 0x08, 0x08);
  // Command 2 puts the loop current at offset 0 and the percent of range at offset 4.
  EXPECT_EQ(testing::FloatAt(Send(2).data, 0), 20.0f);

  struct CurrentRow {
    const char* what;
    Bytes value;
    std::uint8_t code;
  };
  const CurrentRow refused[] = {
      {"22.6 mA", F(22.6f), 3},
      {"3.5 mA", F(3.5f), 4},
      {"-1 mA", F(-1), 4},
      {"not a number", {0x7F, 0xA0, 0x00, 0x00}, 3},
  };
  // There is no SetUp between these rows, so each refusal is checked against the 20 mA still fixed
  // from before, and the fixed-current bit must stay set.
  for (const CurrentRow& row : refused) {
    SCOPED_TRACE(row.what);
    Reply r = Send(40, row.value);
    EXPECT_EQ(r.code, row.code);
    EXPECT_TRUE(r.data.empty());
    Reply loop = Send(2);
    EXPECT_EQ(testing::FloatAt(loop.data, 0), 20.0f);
    EXPECT_EQ(loop.status & 0x08, 0x08);
  }
  // The edges as single floats go through, here and as the simulation current.
  for (float edge : {3.6f, 22.5f}) {
    SCOPED_TRACE(edge);
    EXPECT_EQ(Send(40, F(edge)).code, 0);
    EXPECT_EQ(testing::FloatAt(Send(2).data, 0), edge);
    EXPECT_EQ(WriteParam(114, F(edge), 39).code, 0);
  }

  // A value of 0 is the one value outside the limits that is accepted: it leaves fixed mode, and
  // the reply echoes 0.
  Reply leave = Send(40, F(0));
  EXPECT_EQ(leave.code, 0);
  EXPECT_EQ(leave.data, F(0));
  EXPECT_EQ(leave.status & 0x08, 0);
  Reply live = Send(2);
  // Back to the live 12 mA and 50 % worked out at the start of the test.
  EXPECT_NEAR(testing::FloatAt(live.data, 0), 12, 1e-4);
  EXPECT_NEAR(testing::FloatAt(live.data, 4), 50, 1e-3);
  EXPECT_EQ(live.status & 0x08, 0);
}

// Command 11 is answered only for the device's own tag; for another the device is silent.
TEST_F(Commands, IdentityByTagOnlyForItsOwnTag) {
  // Command 11 with the device's own tag is answered with the same identity as command 0.
  EXPECT_TRUE(Send(11, kTag).answered);
  EXPECT_EQ(Send(11, kTag).data, kIdentity);
  // Command 11 with another tag gets no reply at all. It is the only command the random test
  // allows to be silent.
  Reply other = Send(11, kPt101);
  EXPECT_FALSE(other.answered);
  // Writing a new tag makes the roles swap: kPt101 is now answered and the factory tag is met with
  // silence.
  Send(18, Cat({kPt101, kLine2, {0x0C, 0x0B, 0x78}}));
  EXPECT_TRUE(Send(11, kPt101).answered);
  EXPECT_FALSE(Send(11, kTag).answered);
}

// Command 42: answered, then the device restarts. It hears nothing (not even command 0 or a
// burst) for the restart time, then answers as after a power-up: cold start, the loop live
// again, the simulation off; what is configuration, the burst settings among it, stays.
TEST_F(Commands, DeviceResetRestartsAfterASilentPause) {
  // The setup touches both kinds of state: things a restart must drop (fixed current, simulation)
  // and configuration it must keep (damping, burst mode).
  Config config;
  config.scenario.pressure_pa = Signal::Constant(50000);  // 12 mA live
  config.restart_s = 3;
  Start(config);
  Send(0);
  Send(34, F(2));
  Send(40, F(20));
  WriteParam(113, {1});  // simulation on
  Send(109, {1});        // burst mode on
  // Command 38 clears the configuration-changed flag after the writes above.
  Send(38);
  ASSERT_TRUE(device_->BurstFrame());

  Reply reset = Send(42);
  EXPECT_TRUE(reset.answered);
  EXPECT_EQ(reset.code, 0);
  // The reply to 42 carries no cold-start bit, which shows it is sent before the restart happens.
  EXPECT_EQ(reset.status & 0x20, 0) << "the reset comes after its reply";

  // At 2.9 s the device is still inside the 3 s restart time. It stays silent to every frame, even
  // one sent straight to HandleFrame, and produces no burst.
  Advance(2.9);
  EXPECT_FALSE(Send(0).answered);
  EXPECT_FALSE(Send(2).answered);
  EXPECT_FALSE(Send(11, kTag).answered);
  EXPECT_FALSE(device_->HandleFrame(Frame(hart::Address::Short(0), 0)));
  EXPECT_FALSE(device_->BurstFrame());

  // This brings the time to 3.1 s, past the restart time.
  Advance(0.2);
  Reply hello = Send(0);
  ASSERT_TRUE(hello.answered);
  EXPECT_EQ(hello.code, 0);
  // The first reply after the restart shows cold start, as after a power-up.
  EXPECT_EQ(hello.status & 0x20, 0x20);
  Reply loop = Send(2);
  EXPECT_NEAR(testing::FloatAt(loop.data, 0), 12, 1e-4);
  // The fixed current was dropped: the loop is live at 12 mA again and its bit is clear.
  EXPECT_EQ(loop.status & 0x08, 0);
  EXPECT_EQ(ReadParam(113), Bytes{0});
  EXPECT_EQ(device_->configuration().damping_s, 2.0f);
  EXPECT_TRUE(device_->burst_mode());
  EXPECT_TRUE(device_->BurstFrame());
}

// An out-of-step damping value is accepted with warning 8. It is stored as 2.5 s, and the reply
// carries the adjusted value rather than the one requested.
TEST_F(Commands, WarningsCarryTheAdjustedValue) {
  Reply damping = Send(34, F(2.55f));
  EXPECT_EQ(damping.code, 8);
  EXPECT_EQ(damping.data, F(2.5f));
  EXPECT_EQ(device_->configuration().damping_s, 2.5f);
}

TEST_F(Commands, RangeSettingFromAppliedPressure) {
  Config config;
  config.scenario.pressure_pa = Signal::Constant(150000);  // 1500 mbar
  Start(config);
  // The lower range value at 1500 mbar would push the upper one to 2500 mbar, past the sensor.
  Reply lower = Send(37);
  // Keeping the 1000 mbar span would put the upper range value at 2500 mbar. The sensor's upper
  // limit (command 14) is 2000, so code 14 is answered. The lower range value is still stored, and
  // the upper one is held at 2000.
  EXPECT_EQ(lower.code, 14);
  EXPECT_FLOAT_EQ(ReadFloat(1), 1500);
  EXPECT_FLOAT_EQ(ReadFloat(2), 2000);

  // At 3000 mbar, beyond the sensor's ±2000 mbar, every command that sets from the applied
  // pressure answers 9. Below the sensor it answers 10, and the range it would have set stays as
  // it was.
  config.scenario.pressure_pa = Signal::Constant(300000);  // above the upper sensor limit
  Start(config);
  EXPECT_EQ(Send(36).code, 9);
  EXPECT_EQ(Send(37).code, 9);
  EXPECT_EQ(Send(43).code, 9);
  config.scenario.pressure_pa = Signal::Constant(-300000);
  Start(config);
  EXPECT_EQ(Send(36).code, 10);
  EXPECT_EQ(Send(43).code, 10);
  EXPECT_FLOAT_EQ(ReadFloat(2), 1000);

  config.scenario.pressure_pa = Signal::Constant(50000);  // 500 mbar
  Start(config);
  // At 500 mbar command 36 takes the applied pressure as the upper range value.
  EXPECT_EQ(Send(36).code, 0);
  EXPECT_FLOAT_EQ(ReadFloat(2), 500);
  EXPECT_EQ(Send(43).code, 0);  // zero: the applied pressure becomes the bias
  EXPECT_FLOAT_EQ(ReadFloat(5), 500);
  // After the zero, parameter 152 reads 0 while parameter 151, the damped pressure, still reads
  // 500.
  EXPECT_FLOAT_EQ(ReadFloat(152), 0);
  EXPECT_FLOAT_EQ(ReadFloat(151), 500);
}

TEST_F(Commands, RejectedRangeEntriesShowInTheAdditionalStatus) {
  // With the lower range value at 0, a 5 mbar upper value gives a span too small to accept.
  Reply r = Send(145, Cat({{2, 8}, F(5)}));  // 5 mbar span: below the minimum span
  EXPECT_EQ(r.code, 9);
  Reply status = Send(48);
  EXPECT_EQ(status.data, (Bytes{0x00, 0x00, 0x80 | 0x10}));  // URV not accepted, turn-down too high
  // The set bits in command 48's data also raise "more status available" in the status byte.
  EXPECT_EQ(status.status & 0x10, 0x10);
  EXPECT_EQ(ReadParam(32), (Bytes{0x02, 0x9F}));  // diagnostic 671
  // An acceptable upper range value clears the additional status and the more-status bit, but it
  // leaves parameter 33 as it was.
  Send(145, Cat({{2, 8}, F(800)}));
  EXPECT_EQ(Send(48).data, (Bytes{0, 0, 0}));
  EXPECT_EQ(Send(48).status & 0x10, 0);
  EXPECT_EQ(ReadParam(33), (Bytes{0x02, 0x9F}));  // the last diagnostic stays
}

// Command 144's reply is the parameter number, its unit code, and then a value of the listed
// width. So every reply is 2 + width bytes long.
TEST_F(Commands, EveryParameterIsReadWithItsUnitAndWidth) {
  struct Width {
    std::uint8_t number;
    std::uint8_t unit;
    std::size_t bytes;
  };
  const Width rows[] = {
      {150, 8, 4},   {149, 8, 4},   {148, 39, 4},  {84, 250, 1},  {83, 250, 4},  {82, 250, 1},  {81, 250, 1},
      {80, 43, 4},   {153, 250, 2}, {152, 8, 4},   {151, 8, 4},   {57, 57, 4},   {56, 57, 4},   {55, 250, 1},
      {54, 250, 1},  {1, 8, 4},     {2, 8, 4},     {5, 8, 4},     {8, 250, 1},   {9, 250, 1},   {32, 250, 2},
      {33, 250, 2},  {34, 250, 2},  {35, 8, 4},    {36, 8, 4},    {37, 250, 1},  {39, 32, 4},   {40, 32, 4},
      {41, 250, 2},  {48, 0, 1},    {49, 8, 4},    {50, 8, 4},    {51, 250, 1},  {52, 250, 4},  {53, 57, 4},
      {113, 250, 1}, {114, 39, 4},  {115, 250, 1}, {116, 8, 4},   {117, 8, 4},   {120, 8, 4},   {121, 250, 1},
      {161, 250, 6}, {162, 250, 3}, {163, 250, 4}, {164, 250, 1}, {165, 250, 1}, {166, 250, 1}, {167, 250, 1},
      {168, 250, 1},
  };
  // Fifty rows, the same count the random test uses to index kParams.
  static_assert(std::size(rows) == 50);
  for (const Width& row : rows) {
    SCOPED_TRACE(int(row.number));
    Reply r = Send(144, {row.number});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.data.size(), 2 + row.bytes);
    EXPECT_EQ(r.data[0], row.number);
    EXPECT_EQ(r.data[1], row.unit);
  }
  EXPECT_EQ(ReadParam(153), (Bytes{0x03, 0x47}));  // 839: released
  EXPECT_EQ(ReadParam(34), (Bytes{0x1C, 0xCB}));   // 7371
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// What a host does when it downloads a configuration it has just read: every writable
// parameter written back with its own value is accepted and reads back the same.
TEST_F(Commands, EveryWritableParameterTakesItsOwnValueBack) {
  // Each parameter is read with 144, and the reply's bytes (number, unit, value) are sent back
  // unchanged as a 145 request.
  int writable = 0;
  for (const ParamSpec& p : kParams) {
    auto number = static_cast<std::uint8_t>(p.id);
    SCOPED_TRACE(std::string(p.name));
    Reply read = Send(144, {number});
    ASSERT_EQ(read.code, 0);
    Reply write = Send(145, read.data);
    if (p.access == Access::kReadOnly) {
      // A read-only parameter refuses the write with 2 and is not counted.
      EXPECT_EQ(write.code, 2);
      continue;
    }
    ++writable;
    EXPECT_EQ(write.code, 0);
    EXPECT_EQ(write.data, read.data);
    EXPECT_EQ(Send(144, {number}).data, read.data);
  }
  // Of all the parameters in kParams, 41 take a write.
  EXPECT_EQ(writable, 41);
  Configuration expected;
  expected.table[0].set = true;  // writing the level and volume of point 1 enters the point
  // The configuration is compared through its JSON dump, so any difference prints as readable
  // text. Apart from the table point, the values written back must leave every setting at its
  // factory value.
  EXPECT_EQ(ToJson(device_->configuration()).dump(), ToJson(expected).dump());
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// Random requests to every command: nothing escapes, and every answer is one of the codes
// the command lists.
TEST_F(Commands, RandomRequestsOnlyGiveListedCodes) {
  using Codes = std::vector<std::uint8_t>;
  // Each name groups the response codes shared by commands of one kind: reads, dynamic reads,
  // writes, writes that select from a list, and range setting.
  const Codes read = {0, 6, 16};
  const Codes dynamic = {0, 6, 8, 16};
  const Codes write = {0, 5, 6, 7, 16};
  const Codes select = {0, 2, 5, 6, 7, 16};
  const Codes range = {0, 6, 7, 9, 10, 14, 16};
  const std::map<std::uint8_t, Codes> listed = {
      {0, read},
      {1, dynamic},
      {2, dynamic},
      {3, dynamic},
      {6, select},
      {11, {0, 5, 6, 16}},
      {12, read},
      {13, read},
      {14, read},
      {15, read},
      {16, read},
      {17, write},
      {18, write},
      {19, write},
      {34, {0, 3, 4, 5, 6, 7, 8, 16}},
      {36, range},
      {37, range},
      {38, {0, 6, 7, 16}},
      {40, {0, 3, 4, 5, 6, 7, 11, 16}},
      {42, read},
      {43, {0, 6, 7, 9, 10, 16}},
      {44, select},
      {48, {0, 6, 8, 16}},
      {59, {0, 3, 4, 5, 6, 7, 16}},
      {108, select},
      {109, select},
      {142, {0, 2, 5}},
      {144, {0, 2, 5}},
      {145, {0, 2, 3, 4, 5, 7, 8, 9, 16}},
  };
  ASSERT_EQ(listed.size(), 29u);
  // A fixed seed, so a failing sequence repeats on every run.
  std::mt19937 random(4711);
  std::vector<std::uint8_t> commands;
  commands.reserve(listed.size() + 8);
  for (const auto& [command, codes] : listed) commands.push_back(command);
  // These eight numbers have no row in the command table and are expected to answer 64 whatever
  // their data.
  for (std::uint8_t other : {4, 35, 39, 41, 141, 143, 146, 255}) commands.push_back(other);
  for (int i = 0; i < 20000; ++i) {
    std::uint8_t command = commands[random() % commands.size()];
    // Requests of 0 to 31 random bytes. This reaches both "too few data bytes" and every length
    // beyond it.
    Bytes data(random() % 32);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    if (command == 145 && !data.empty() && data[0] == 41) data[0] = 1;  // no factory reset: it makes the device busy
    if (command == 144 || command == 145) {
      // For half of the 144 and 145 requests the first byte is replaced with an existing parameter
      // number. Without this, nearly all would stop at "invalid selection".
      if (!data.empty() && random() % 2) data[0] = static_cast<std::uint8_t>(kParams[random() % 50].id);
    }
    // About one request in fifty first lets 0 to 9.99 s pass, so state that depends on time gets
    // to change during the run.
    if (random() % 50 == 0) Advance(random() % 1000 / 100.0);
    auto master = random() % 2 ? hart::MasterRole::kPrimary : hart::MasterRole::kSecondary;
    Reply r;
    ASSERT_NO_THROW(r = Send(command, data, master));
    // After an accepted reset the device is silent for its restart time. Waiting here keeps the
    // following requests from being counted as silence.
    if (command == 42 && r.answered && r.code == 0) Advance(Config{}.restart_s);  // restarted, heard again
    auto it = listed.find(command);
    const Codes allowed = it == listed.end() ? Codes{64} : it->second;
    // Any silence must come from command 11 with a tag that is not the device's own. Random data
    // almost always gives such a tag.
    if (!r.answered) {
      EXPECT_EQ(command, 11);
      continue;
    }
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.code), allowed.end())
        << "command " << int(command) << " answered " << int(r.code);
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// What the command table states for each row holds for every row: the checks made from the
// row's facts, before any handler, refuse what the row says. A command added to the table is
// checked here without a line more.
class CommandTable : public testing::SimDevice {
 protected:
  // A request of the row's minimum length: enough to pass "too few data bytes".
  static Bytes Shortest(const Command& c) { return Bytes(c.min_bytes, 0); }
  // A write of parameter `p` with a value of its width.
  static Bytes ParamWrite(const ParamSpec& p) {
    // The request is the number, kNoUnit, and a zero value of the parameter's width. This is just
    // long enough to get past 145's length check for that parameter.
    return Cat({{static_cast<std::uint8_t>(p.id), kNoUnit}, Bytes(static_cast<std::size_t>(p.width), 0)});
  }
  static std::string Name(const Command& c) { return "command " + std::to_string(c.number); }
};

// The switch is on from the start, so every writing row must answer 7 however short its request
// is. For 145 this holds for every parameter, read-only ones included.
TEST_F(CommandTable, TheSwitchRefusesEveryWritingCommandAndEveryParameterWrite) {
  Config config;
  config.write_protect = true;
  Start(config);
  Send(0);
  const Configuration before = device_->configuration();
  for (const Command& c : sim::Commands()) {
    SCOPED_TRACE(Name(c));
    if (c.writes == Writes::kByParameter) {
      for (const ParamSpec& p : kParams) {
        SCOPED_TRACE(std::string(p.name));
        Reply r = Send(c.number, ParamWrite(p));
        EXPECT_EQ(r.code, hart::response_code::kWriteProtected);
        EXPECT_TRUE(r.data.empty());
      }
      continue;
    }
    Reply r = Send(c.number, Shortest(c));
    if (c.writes == Writes::kNo) {
      EXPECT_TRUE(!r.answered || r.code != hart::response_code::kWriteProtected) << "a read is never refused";
      // An accepted 42 restarts the device, so the test waits out the restart before the next row.
      if (c.number == 42 && r.code == 0) Advance(Config{}.restart_s);
      continue;
    }
    EXPECT_EQ(r.code, hart::response_code::kWriteProtected);
    EXPECT_TRUE(r.data.empty());
  }
  // Apart from the refusals, the reads and the restart must have left the configuration as it was.
  EXPECT_EQ(device_->configuration(), before);
}

TEST_F(CommandTable, TheLockingRefusesEverySettingButLetsTheFlagAndTheLockingCodeThrough) {
  Start();
  // Writing 0x0064 (100) to security_locking turns the software locking on.
  ASSERT_EQ(WriteParam(static_cast<std::uint8_t>(Param::security_locking), {0x00, 0x64}).code, 0);  // locked
  // The flag is cleared before the snapshot, so the comparison at the end covers only what the
  // refused commands might have changed.
  Send(38);
  const Configuration locked = device_->configuration();
  for (const Command& c : sim::Commands()) {
    SCOPED_TRACE(Name(c));
    if (c.writes == Writes::kByParameter) {
      for (const ParamSpec& p : kParams) {
        // The locking parameter is skipped because it stays writable under the locking; it is the
        // only way to release it.
        if (p.id == Param::security_locking) continue;
        SCOPED_TRACE(std::string(p.name));
        EXPECT_EQ(Send(c.number, ParamWrite(p)).code, hart::response_code::kAccessRestricted);
      }
      continue;
    }
    if (c.number == 42) continue;  // a restart: nothing is refused, nothing heard for a while
    Reply r = Send(c.number, Shortest(c));
    // Only kSetting rows answer 16. The kFlag row (38) and the reads must not, since the locking
    // does not apply to them.
    if (c.writes == Writes::kSetting) {
      EXPECT_EQ(r.code, hart::response_code::kAccessRestricted);
      EXPECT_TRUE(r.data.empty());
    } else {
      EXPECT_TRUE(!r.answered || r.code != hart::response_code::kAccessRestricted);
    }
  }
  EXPECT_EQ(device_->configuration(), locked);
  // Writing 839 (0x0347) releases the locking, as the comment on the parameter read above notes.
  EXPECT_EQ(WriteParam(static_cast<std::uint8_t>(Param::security_locking), {0x03, 0x47}).code, 0);  // released
  EXPECT_EQ(device_->configuration().security_locking, kReleaseCode);
}

TEST_F(CommandTable, RequestsShorterThanTheirRowOrTheirParameterAnswerFive) {
  Start();
  for (const Command& c : sim::Commands()) {
    if (c.min_bytes == 0) continue;
    SCOPED_TRACE(Name(c));
    const Configuration before = device_->configuration();
    // One byte fewer than the row's minimum must answer 5, whatever the command does with its
    // data.
    Reply r = Send(c.number, Bytes(c.min_bytes - 1u, 0x20));
    EXPECT_EQ(r.code, hart::response_code::kTooFewDataBytes);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(device_->configuration(), before);
    // The minimum length itself must get past the check. Past this point, any code other than 5 is
    // accepted.
    Reply enough = Send(c.number, Shortest(c));
    EXPECT_TRUE(!enough.answered || enough.code != hart::response_code::kTooFewDataBytes) << "the minimum is enough";
  }
  const Configuration before = device_->configuration();
  // Requests for 145 that are one byte short of a parameter's width pass the row's minimum. These
  // answers of 5 come from the handler's own check.
  for (const ParamSpec& p : kParams) {
    SCOPED_TRACE(std::string(p.name));
    Bytes write = ParamWrite(p);
    write.pop_back();
    Reply r = Send(145, write);
    EXPECT_EQ(r.code, hart::response_code::kTooFewDataBytes);
    EXPECT_TRUE(r.data.empty());
  }
  EXPECT_EQ(device_->configuration(), before);
}

TEST_F(CommandTable, WhileBusyEveryRowAnswersAsItSays) {
  Config config;
  // The injected busy window covers the whole test, so every request arrives while the device is
  // busy.
  config.faults.busy = {{.from_s = 0, .duration_s = 60}};
  Start(config);
  for (const Command& c : sim::Commands()) {
    SCOPED_TRACE(Name(c));
    Bytes request = Shortest(c);
    // Command 11 needs the device's own tag; any other tag gets silence, not an answer.
    if (c.number == 11) request = kTag;  // its own
    Reply r = Send(c.number, request);
    ASSERT_TRUE(r.answered);
    switch (c.while_busy) {
      case WhileBusy::kBusy:
        EXPECT_EQ(r.code, hart::response_code::kBusy);
        EXPECT_TRUE(r.data.empty());
        break;
      case WhileBusy::kWarn:
        EXPECT_EQ(r.code, hart::response_code::kWarning);
        EXPECT_FALSE(r.data.empty());
        break;
      case WhileBusy::kAnswer:
        EXPECT_EQ(r.code, hart::response_code::kSuccess);
        EXPECT_FALSE(r.data.empty());
        break;
    }
  }
  // A number without a row also answers busy. This shows the busy check comes before the "not
  // implemented" one.
  EXPECT_EQ(Send(4).code, hart::response_code::kBusy) << "a command the device lacks is busy too";
}

}  // namespace
}  // namespace sim
