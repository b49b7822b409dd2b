// What the transmitter keeps in its non-volatile memory: every setting a master can write,
// and nothing of the process. Pressures are kept in pascal, temperatures in degrees Celsius;
// the units only decide how they go on the wire.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hart/codec.h"

namespace sim {

struct TablePoint {
  bool set = false;
  float x = 0;  // level, % of range
  float y = 0;  // volume, % of the output
  bool operator==(const TablePoint&) const = default;
};

// The date of a device whose date was never set, or was cleared: 00 00 00 on the wire,
// null in the state file.
inline constexpr hart::Date kClearedDate{.day = 0, .month = 0, .year = 1900};
inline bool IsClearedDate(const hart::Date& date) { return date == kClearedDate; }
// A date the device keeps: a calendar date, or cleared.
inline bool IsStorableDate(const hart::Date& date) { return IsClearedDate(date) || hart::IsValidDate(date); }
// A kept date on the wire: a cleared one as 00 00 00.
void AppendStoredDate(std::vector<std::uint8_t>& out, const hart::Date& date);
// A date written to the device (3 bytes): a calendar date, or kClearedDate for 00 00 00;
// nothing for other bytes.
std::optional<hart::Date> DecodeStoredDate(std::span<const std::uint8_t> bytes);

struct Configuration {
  // Universal and common-practice settings.
  std::string tag = "VANTORIS";
  std::string descriptor = "DIFF. PRESSURE";
  std::string message;
  hart::Date date{.day = 1, .month = 1, .year = 2026};  // a calendar date or kClearedDate
  std::uint32_t final_assembly_number = 0;
  std::uint8_t polling_address = 0;
  std::uint8_t response_preambles = 5;
  std::uint8_t burst_command = 1;
  std::uint8_t burst_mode = 0;
  std::uint16_t security_locking = 839;  // released

  // Measurement.
  std::uint8_t pressure_unit = 8;  // mbar
  double lower_range_pa = 0;
  double upper_range_pa = 100000;  // 1000 mbar
  double bias_pa = 0;
  float damping_s = 0;
  std::uint8_t alarm_selection = 1;  // min alarm
  std::uint8_t linearisation_mode = 0;
  float display_at_04 = 0;
  float display_at_20 = 100;
  std::uint8_t lin_unit = 8;
  float density_factor = 1;
  float creep_percent = 5;
  std::uint8_t current_low_limit = 0;
  float simulation_current_ma = 12;
  float max_alarm_current_ma = 22;

  // Trims: each sensor trim point pairs the value entered with the raw pressure applied then.
  double low_cal_pa = 0;
  double low_cal_raw_pa = 0;
  double high_cal_pa = 100000;
  double high_cal_raw_pa = 100000;
  double zero_correction_pa = 0;
  double zero_offset_pa = 0;  // `zero_correction_value`

  std::uint8_t temperature_unit = 32;  // degC
  std::string user_text;
  std::uint8_t process_connection_p = 2;
  std::uint8_t process_connection_m = 2;
  std::uint8_t gasket = 11;
  std::uint8_t process_diaphragma = 19;
  std::uint8_t fill_liquit = 245;

  // Linearisation table.
  std::uint8_t edit_mode = 1;
  std::uint8_t table_index = 1;
  std::array<TablePoint, 21> table{};
  bool table_active = false;  // accepted by "activate table"

  // Totalizer.
  std::uint8_t tot_display = 0;
  std::uint8_t totalizer_mode = 0;
  float tot_conversion = 1;
  std::uint8_t totalizer_unit = 43;  // m3

  bool operator==(const Configuration&) const = default;
};

// What writing `default_values` restores: the measurement settings, the trims, the
// linearisation table and the totalizer settings. Tag, texts, addresses, burst settings and
// the locking stay.
void RestoreFactorySettings(Configuration& config);

// The configuration as JSON, every field by name.
nlohmann::json ToJson(const Configuration& config);
// Reads what ToJson wrote; fields that are missing keep their factory values. Throws
// sim::Error naming the field and what is wrong with it.
Configuration FromJson(const nlohmann::json& json);

}  // namespace sim
