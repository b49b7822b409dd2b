// The process model on a clock the test moves: damping, linearisation, loop current,
// totalizer, peak holds and the status they raise.
#include "sim/process.h"

#include <gtest/gtest.h>

#include <cmath>

#include "hart/status.h"
#include "testing/sim_device.h"

namespace sim {
namespace {

using testing::Bytes;
using testing::F;
using testing::FloatAt;

constexpr double kMbar = 100.0;  // Pa

class ProcessTest : public testing::SimDevice {
 protected:
  void StartAt(double mbar) {
    Config config;
    config.scenario.pressure_pa = Signal::Constant(mbar * kMbar);
    Start(config);
    Send(0);
  }
  void StartWith(const Signal& pressure_mbar) {
    Config config;
    config.scenario.pressure_pa = pressure_mbar.Scaled(kMbar, 0);
    Start(config);
    Send(0);
  }
  void Write(std::uint8_t number, const Bytes& value) {
    Reply r = WriteParam(number, value);
    ASSERT_EQ(r.code, 0) << "writing parameter " << int(number);
  }
  double Current() { return FloatAt(Send(2).data, 0); }
  double Percent() { return FloatAt(Send(2).data, 4); }
  double Pv() { return FloatAt(Send(1).data, 1); }
};

TEST_F(ProcessTest, DampingReaches63PercentInOneTimeConstant) {
  StartWith(Signal::Script({{0, 0}, {10, 0}, {10.001, 1000}}));
  ASSERT_EQ(Send(34, F(2)).code, 0);
  Advance(10.001);
  EXPECT_NEAR(ReadFloat(151), 0, 1);
  Advance(2);
  EXPECT_NEAR(ReadFloat(151), 632.1, 5);
  EXPECT_NEAR(ReadFloat(120), 1000, 0.01);  // the sensor itself is not damped
  Advance(8);
  EXPECT_NEAR(ReadFloat(151), 993.3, 5);

  Send(34, F(0));
  StartWith(Signal::Script({{0, 0}, {1, 1000}}));
  Advance(1);
  EXPECT_NEAR(ReadFloat(151), 1000, 0.01);
}

TEST_F(ProcessTest, SquareRootWithCreepSuppression) {
  struct Row {
    double mbar;
    double percent;
    double ma;
    bool saturated;
  };
  const Row rows[] = {
      {0, 0, 4, false},       {1, 0, 4, false},  // 3.2 % flow: below the 5 % creep suppression
      {4, 6.32, 5.01, false}, {250, 50, 12, false}, {1000, 100, 20, false}, {-250, -50, 3.8, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mbar);
    StartAt(row.mbar);
    Write(48, {1});
    EXPECT_NEAR(Percent(), row.percent, 0.01);
    EXPECT_NEAR(Pv(), row.percent, 0.01);  // display 0 to 100
    EXPECT_NEAR(Current(), row.ma, 0.01);
    EXPECT_EQ((Send(2).status & hart::kLoopCurrentSaturated) != 0, row.saturated);
  }
  StartAt(1);
  Write(48, {1});
  Write(53, F(0));  // no creep suppression
  EXPECT_NEAR(Percent(), 3.16, 0.01);
}

TEST_F(ProcessTest, LevelThroughTheTwentyOnePointTable) {
  StartAt(750);
  Write(48, {242});
  Write(54, {1});  // manual entry
  const float points[][2] = {{0, 0}, {50, 20}, {100, 100}};
  for (int i = 0; i < 3; ++i) {
    Write(55, {static_cast<std::uint8_t>(i + 1)});
    Write(56, F(points[i][0]));
    Write(57, F(points[i][1]));
  }
  // Not activated yet: the curve is not usable, the output goes to the alarm current.
  EXPECT_EQ(Send(48).data[1] & 0x10, 0x10);
  EXPECT_NEAR(Current(), 3.6, 1e-4);
  Write(54, {0});  // activate
  EXPECT_EQ(Send(48).data, (Bytes{0, 0, 0}));
  EXPECT_NEAR(Percent(), 60, 1e-3);  // 75 % level: halfway from 20 % to 100 %
  EXPECT_NEAR(Current(), 13.6, 1e-3);
  EXPECT_NEAR(Pv(), 60, 1e-3);

  Write(55, {2});
  EXPECT_NEAR(ReadFloat(56), 50, 1e-6);
  EXPECT_NEAR(ReadFloat(57), 20, 1e-6);
  EXPECT_EQ(WriteParam(56, F(10)).code, 16);  // levels are entered in the manual mode only
  Write(54, {2});                             // semiautomatic: the level comes from the process and cannot be written
  EXPECT_EQ(WriteParam(56, F(10)).code, 16);
  EXPECT_NEAR(ReadFloat(56), 75, 1e-3);

  Write(54, {3});  // clear
  Write(55, {1});
  Write(54, {1});
  Write(56, F(0));
  Write(57, F(0));
  Write(54, {0});  // one point is not a curve
  EXPECT_EQ(Send(48).data[1] & 0x08, 0x08);
}

TEST_F(ProcessTest, HorizontalCylinderAndDensity) {
  StartAt(250);
  Write(48, {240});
  EXPECT_NEAR(Percent(), 19.55, 0.01);  // a quarter of the diameter holds a fifth of the volume
  Write(52, F(0.5));                    // half the density: twice the level
  EXPECT_NEAR(Percent(), 50, 0.01);
  Write(48, {241});
  EXPECT_NEAR(Percent(), 50, 0.01);
}

TEST_F(ProcessTest, TotalizerOverTime) {
  StartAt(1000);
  Write(48, {1});
  Write(51, {19});  // m3/h: 100 % flow is 100 m3/h
  Write(82, {1});
  Advance(36);
  EXPECT_NEAR(ReadFloat(80), 1.0, 1e-3);
  Write(83, F(2));
  Advance(36);
  EXPECT_NEAR(ReadFloat(80), 3.0, 1e-3);

  StartWith(Signal::Constant(-250));  // -50 % flow
  Write(48, {1});
  Write(51, {24});  // l/s
  Write(82, {1});   // negative flow stops
  Advance(10);
  EXPECT_NEAR(ReadFloat(80), 0, 1e-6);
  Write(82, {2});  // negative flow counts down
  Advance(10);
  EXPECT_NEAR(ReadFloat(80), -500, 0.01);
  Write(82, {3});  // negative flow counts up
  Advance(10);
  EXPECT_NEAR(ReadFloat(80), 0, 0.01);
}

TEST_F(ProcessTest, SaturationAndAlarmCurrents) {
  struct Row {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table, in this order
    const char* what;
    double mbar;
    std::uint8_t low_limit;
    double ma;
    std::uint8_t status;
  };
  const Row rows[] = {
      {"within the range", 500, 0, 12, 0},
      // A saturated current also raises "current out of range" in the additional status.
      {"above the range", 1100, 0, 20.5, hart::kLoopCurrentSaturated | hart::kMoreStatusAvailable},
      {"below the range", -100, 0, 3.8, hart::kLoopCurrentSaturated | hart::kMoreStatusAvailable},
      {"below the range, 4 mA limit", -100, 1, 4.0, hart::kLoopCurrentSaturated | hart::kMoreStatusAvailable},
      {"outside the sensor", 2100, 0, 20.5,
       hart::kLoopCurrentSaturated | hart::kPrimaryVariableOutOfLimits | hart::kMoreStatusAvailable},
      {"overpressure: alarm", 2500, 0, 3.6, hart::kPrimaryVariableOutOfLimits | hart::kMoreStatusAvailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StartAt(row.mbar);
    Write(115, {row.low_limit});
    Send(38);
    Reply r = Send(2);
    EXPECT_NEAR(FloatAt(r.data, 0), row.ma, 1e-4);
    EXPECT_EQ(r.status, row.status);
  }

  Config config;
  config.scenario.faults = {{.diagnostic = 111, .from_s = 10, .until_s = 20}};
  config.scenario.pressure_pa = Signal::Constant(500 * kMbar);
  Start(config);
  Send(0);
  Advance(10);
  Reply alarm = Send(2);
  EXPECT_NEAR(FloatAt(alarm.data, 0), 3.6, 1e-4);
  EXPECT_EQ(alarm.status, hart::kMalfunction | hart::kMoreStatusAvailable);
  EXPECT_EQ(Send(48).data, (Bytes{0x10, 0, 0}));
  Write(8, {0});  // max alarm
  EXPECT_NEAR(Current(), 22.0, 1e-4);
  Write(148, F(21.5));
  EXPECT_NEAR(Current(), 21.5, 1e-4);
  Write(8, {2});  // hold the last good value
  EXPECT_NEAR(Current(), 12.0, 1e-4);
  Advance(10);
  EXPECT_NEAR(Current(), 12.0, 1e-4);
  EXPECT_EQ(Send(2).status & hart::kMalfunction, 0);
  EXPECT_EQ(ReadParam(33), (Bytes{0x00, 111}));  // the fault is gone, the last diagnostic stays
}

TEST_F(ProcessTest, FixedAndSimulatedCurrent) {
  StartAt(500);
  Reply fixed = Send(40, F(12.5));
  ASSERT_EQ(fixed.code, 0);
  Reply r = Send(2);
  EXPECT_EQ(FloatAt(r.data, 0), 12.5f);
  EXPECT_EQ(r.status, hart::kLoopCurrentFixed);
  EXPECT_EQ(FloatAt(Send(3).data, 0), 12.5f);
  Send(40, F(0));  // leave the fixed mode
  r = Send(2);
  EXPECT_NEAR(FloatAt(r.data, 0), 12, 1e-4);
  EXPECT_EQ(r.status, 0);

  Write(114, F(17.5));
  Write(113, {1});
  Send(38);
  r = Send(2);
  EXPECT_EQ(FloatAt(r.data, 0), 17.5f);
  EXPECT_EQ(r.status, hart::kLoopCurrentFixed | hart::kMoreStatusAvailable);
  EXPECT_EQ(Send(48).data, (Bytes{0, 0, 0x04}));
  EXPECT_EQ(ReadParam(113), Bytes{1});

  Send(40, F(10));
  Send(42);  // a master reset ends the fixed current and the simulation
  Advance(Config{}.restart_s);
  EXPECT_NEAR(Current(), 12, 1e-4);
  EXPECT_EQ(ReadParam(113), Bytes{0});
}

TEST_F(ProcessTest, PeakHoldsOverpressureCounterAndTemperature) {
  Config config;
  config.scenario.pressure_pa = Signal::Script({{0, 0}, {10, 150000}, {20, -50000}, {30, 250000}, {40, 0}});
  config.scenario.temperature_c = Signal::Sine(20, 70, 40);
  Start(config);
  Advance(41);
  EXPECT_NEAR(ReadFloat(35), -500, 0.5);
  EXPECT_NEAR(ReadFloat(36), 2500, 0.5);
  EXPECT_EQ(ReadParam(37), Bytes{1});  // one overpressure event
  EXPECT_NEAR(ReadFloat(39), -50, 0.1);
  EXPECT_NEAR(ReadFloat(40), 90, 0.1);
  WriteParam(121, {33});  // degF
  EXPECT_NEAR(ReadFloat(40), 194, 0.2);
  // Any write resets a peak hold to the value of the moment.
  EXPECT_EQ(WriteParam(36, F(2500), 8).code, 0);
  EXPECT_NEAR(ReadFloat(36), 0, 0.5);
  EXPECT_EQ(WriteParam(37, {5}).code, 0);
  EXPECT_EQ(ReadParam(37), Bytes{0});
  Advance(10);  // 90 °C at 10 s: the secondary variable is outside its limits
  EXPECT_EQ(Send(3).status & hart::kNonPrimaryVariableOutOfLimits, hart::kNonPrimaryVariableOutOfLimits);
}

TEST_F(ProcessTest, ZeroCorrectionBiasAndSensorTrim) {
  StartAt(10);
  Write(149, F(0));  // the applied 10 mbar reads 0
  EXPECT_NEAR(ReadFloat(120), 0, 1e-4);
  EXPECT_NEAR(ReadFloat(150), -10, 1e-4);
  Write(5, F(-5));
  EXPECT_NEAR(ReadFloat(152), 5, 1e-4);
  Write(9, {7});  // bar
  EXPECT_NEAR(ReadFloat(152), 0.005, 1e-7);
  EXPECT_NEAR(Pv(), 5, 1e-4);  // the PV keeps its own unit, mbar

  StartAt(10);
  Write(116, F(12));  // the applied 10 mbar is really 12 mbar
  EXPECT_NEAR(ReadFloat(120), 12, 1e-3);
  EXPECT_EQ(WriteParam(117, F(100)).code, 9);   // a second trim point on top of the first
  EXPECT_EQ(WriteParam(117, F(1000)).code, 0);  // its own value again: nothing to trim
  EXPECT_NEAR(ReadFloat(120), 12, 1e-3);
  EXPECT_EQ(WriteParam(116, F(2500)).code, 3);
  EXPECT_EQ(Send(48).data[1] & 0x02, 0x02);
}

TEST(ProcessShapes, HorizontalCylinderAndTable) {
  EXPECT_NEAR(HorizontalCylinderPercent(0), 0, 1e-9);
  EXPECT_NEAR(HorizontalCylinderPercent(50), 50, 1e-9);
  EXPECT_NEAR(HorizontalCylinderPercent(100), 100, 1e-9);
  EXPECT_NEAR(HorizontalCylinderPercent(25) + HorizontalCylinderPercent(75), 100, 1e-9);
  Configuration c;
  c.table[0] = {.set = true, .x = 10, .y = 0};
  c.table[4] = {.set = true, .x = 60, .y = 100};
  EXPECT_EQ(TableProblem(c), 0);
  EXPECT_NEAR(*TablePercent(c, 35), 50, 1e-6);
  EXPECT_NEAR(*TablePercent(c, 0), 0, 1e-6);  // held at the ends
  EXPECT_NEAR(*TablePercent(c, 90), 100, 1e-6);
  c.table[7] = {.set = true, .x = 40, .y = 100};  // levels must rise
  EXPECT_EQ(TableProblem(c), 602);
  EXPECT_FALSE(TablePercent(c, 35));
}

}  // namespace
}  // namespace sim
