// Software locking, the write-protect switch and the factory reset with its busy period.
#include <gtest/gtest.h>

#include "hart/status.h"
#include "testing/sim_device.h"

namespace sim {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::F;
using testing::FloatAt;

const Bytes kTag = {0x41, 0x4B, 0x71, 0xC3, 0x18, 0x20};  // "PT-101"

// One request of every command that changes the device.
struct WriteRow {
  std::uint8_t command;
  Bytes data;
};
const WriteRow kWrites[] = {
    {6, {2}},
    {17, Bytes(24, 0x82)},
    {18, Cat({kTag, Bytes(12, 0x82), {1, 2, 100}})},
    {19, {0, 0, 9}},
    {34, F(3)},
    {36, {}},
    {37, {}},
    {38, {}},
    {40, F(8)},
    {43, {}},
    {44, {7}},
    {59, {8}},
    {108, {3}},
    {109, {1}},
    {145, Cat({{2, 8}, F(700)})},
    {145, {121, 250, 33}},
};

class Locking : public testing::SimDevice {};

TEST_F(Locking, ReleasedAtTheFactory) {
  Start();
  EXPECT_EQ(ReadParam(153), (Bytes{0x03, 0x47}));  // 839
  EXPECT_EQ(Send(15).data[15], 0);                 // not write-protected
  for (const WriteRow& row : kWrites) {
    SCOPED_TRACE(int(row.command));
    Start();
    Reply r = Send(row.command, row.data);
    EXPECT_TRUE(r.code == 0 || r.code == 14) << int(r.code);
  }
}

TEST_F(Locking, ALockedDeviceRefusesEveryWriteButTheLockingCode) {
  Start();
  ASSERT_EQ(WriteParam(153, {0x00, 0x64}).code, 0);  // lock with code 100
  EXPECT_EQ(ReadParam(153), (Bytes{0x00, 0x64}));
  EXPECT_EQ(Send(15).data[15], 1);
  Send(38);
  Configuration locked = device_->configuration();
  for (const WriteRow& row : kWrites) {
    if (row.command == 38) continue;  // clearing the flag changes no setting
    SCOPED_TRACE(::testing::Message() << "command " << int(row.command));
    Reply r = Send(row.command, row.data);
    EXPECT_EQ(r.code, 16);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.status & hart::kConfigurationChanged, 0);
  }
  EXPECT_EQ(device_->configuration(), locked);
  EXPECT_EQ(Send(38).code, 0);
  EXPECT_EQ(Send(1).code, 0);  // reads go on
  EXPECT_EQ(Send(144, {2}).code, 0);

  EXPECT_EQ(WriteParam(153, {0x03, 0x47}).code, 0);  // the release code opens it again
  EXPECT_EQ(Send(34, F(3)).code, 0);
  EXPECT_EQ(Send(15).data[15], 0);
}

TEST_F(Locking, TheWriteProtectSwitchRefusesEverything) {
  Config config;
  config.write_protect = true;
  Start(config);
  EXPECT_EQ(ReadParam(153), (Bytes{0x27, 0x0F}));  // 9999
  EXPECT_EQ(Send(15).data[15], 1);
  Configuration before = device_->configuration();
  std::vector<WriteRow> rows(std::begin(kWrites), std::end(kWrites));
  rows.push_back({145, {153, 250, 0x03, 0x47}});  // not even the release code
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "command " << int(row.command));
    EXPECT_EQ(Send(row.command, row.data).code, 7);
  }
  EXPECT_EQ(device_->configuration(), before);
}

TEST_F(Locking, FactoryResetRestoresTheMeasurementSettingsAfterABusyPeriod) {
  Config config;
  config.reset_busy_s = 4;
  config.scenario.pressure_pa = Signal::Constant(50000);
  Start(config);
  Send(18, Cat({kTag, Bytes(12, 0x82), {1, 2, 100}}));
  Send(34, F(3));
  WriteParam(2, F(800), 8);
  WriteParam(9, {7});
  WriteParam(48, {1});
  WriteParam(82, {1});
  WriteParam(153, {0x00, 0x64});  // locked: the locking code stays across the reset
  WriteParam(153, {0x03, 0x47});
  Advance(30);
  ASSERT_GT(ReadFloat(80), 0);

  Reply reset = WriteParam(41, {0x1E, 0xCD});  // 7885
  ASSERT_EQ(reset.code, 0);
  EXPECT_EQ(reset.data, (Bytes{41, 250, 0x1E, 0xCD}));
  EXPECT_EQ(Send(144, {41}).code, 32);
  Reply pv = Send(1);
  EXPECT_EQ(pv.code, 8);
  EXPECT_EQ(pv.data.size(), 5u);
  Reply status = Send(48);
  EXPECT_EQ(status.code, 8);
  EXPECT_EQ(status.data[0] & 0x40, 0x40);  // initialisation, please wait
  EXPECT_EQ(Send(0).code, 0);
  EXPECT_EQ(Send(34, F(1)).code, 32);

  Advance(4);
  EXPECT_EQ(Send(144, {41}).code, 0);
  EXPECT_EQ(Send(48).data, (Bytes{0, 0, 0}));
  Configuration c = device_->configuration();
  Configuration factory;
  EXPECT_EQ(c.damping_s, factory.damping_s);
  EXPECT_EQ(c.upper_range_pa, factory.upper_range_pa);
  EXPECT_EQ(c.pressure_unit, factory.pressure_unit);
  EXPECT_EQ(c.linearisation_mode, factory.linearisation_mode);
  EXPECT_EQ(c.totalizer_mode, factory.totalizer_mode);
  EXPECT_EQ(c.tag, "PT-101");
  EXPECT_EQ(c.security_locking, 839);
  EXPECT_EQ(ReadFloat(80), 0);
}

}  // namespace
}  // namespace sim
