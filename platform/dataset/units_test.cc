#include "platform/dataset/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace gnx::dataset {
namespace {

// HART unit codes.
constexpr std::int32_t kInH2O = 1, kInHg = 2, kPsi = 6, kBar = 7, kMbar = 8, kKgCm2 = 10, kPa = 11, kKPa = 12,
                       kTorr = 13, kAtm = 14, kMmHg = 5, kDegC = 32, kDegF = 33, kDegR = 34, kKelvin = 35;

// Known equalities between units, each from outside the table (the definitions of the
// units, not the factors typed in it).
TEST(UnitConversion, PressuresAndTemperaturesConvertByTheirDefinitions) {
  struct Case {
    const char* what;
    double value;
    std::int32_t from;
    std::int32_t to;
    double want;
    double tolerance;  // relative
  } cases[] = {
      {"2000 mbar are 2 bar", 2000, kMbar, kBar, 2, 0},
      {"1 bar is 14.5037738 psi", 1, kBar, kPsi, 14.503773773020923, 1e-15},
      {"1 psi is 6.894757293168 kPa", 1, kPsi, kKPa, 6.894757293168361, 1e-15},
      {"1 kg/cm2 is 0.980665 bar", 1, kKgCm2, kBar, 0.980665, 1e-15},
      {"1 atm is 760 Torr", 1, kAtm, kTorr, 760, 1e-15},
      {"1 atm is 29.92126 inHg at 0 degC", 1, kAtm, kInHg, 29.92126, 1e-6},
      {"1 Torr is 0.99999986 mmHg", 1, kTorr, kMmHg, 0.999999857533699, 1e-12},
      {"1 inH2O at 68 degF is 248.64 Pa", 1, kInH2O, kPa, 248.642, 1e-5},
      {"1000 mbar are 402.18 inH2O at 68 degF", 1000, kMbar, kInH2O, 402.184, 1e-5},
      {"100 degC are 212 degF", 100, kDegC, kDegF, 212, 1e-14},
      {"-40 degC are -40 degF", -40, kDegC, kDegF, -40, 1e-14},
      {"0 degC are 273.15 K", 0, kDegC, kKelvin, 273.15, 1e-15},
      {"0 degF are 459.67 degR", 0, kDegF, kDegR, 459.67, 1e-14},
      {"300 K are 26.85 degC", 300, kKelvin, kDegC, 26.85, 1e-13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<double> got = ConvertUnit(c.value, c.from, c.to);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, c.want, std::fabs(c.want) * c.tolerance);
  }
}

TEST(UnitConversion, AFloatGoesToAnotherUnitAndBackToItself) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> exponent(-6, 6);
  for (auto [from, to] : {std::pair{kPsi, kKPa}, std::pair{kMbar, kInH2O}, std::pair{kDegC, kDegF}}) {
    // How much a step of the other unit is worth in this one.
    const double slope = std::fabs(*ConvertUnit(1, to, from) - *ConvertUnit(0, to, from));
    for (int i = 0; i < 2000; ++i) {
      const float f = static_cast<float>(std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1));
      const auto there = static_cast<float>(*ConvertUnit(f, from, to));
      const auto back = static_cast<float>(*ConvertUnit(there, to, from));
      // Two roundings to float, one in each unit: at most a step of each apart.
      const double eps = std::numeric_limits<float>::epsilon();
      ASSERT_NEAR(back, f, eps * (std::fabs(f) + std::fabs(there) * slope)) << f << " from " << from << " to " << to;
    }
  }
}

TEST(UnitConversion, WhatIsNoConversionSaysSo) {
  EXPECT_FALSE(ConvertUnit(1, kBar, kDegC).has_value()) << "a pressure is no temperature";
  EXPECT_FALSE(ConvertUnit(1, kBar, 57).has_value()) << "percent is no pressure unit";
  EXPECT_FALSE(ConvertUnit(1, 250, kBar).has_value()) << "no unit at all";
  EXPECT_TRUE(std::isnan(*ConvertUnit(std::nan(""), kMbar, kBar)));
  EXPECT_EQ(*ConvertUnit(-std::numeric_limits<double>::infinity(), kDegC, kKelvin),
            -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace gnx::dataset
