// The shape of one row of the variable catalogue, and the catalogue itself (variables.cc),
// which the registration and the variable procedure (procedure.cc) walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gnx/host.h"

namespace gnx::module::variables {

// The two generated families write their attributes in different orders: the variables of
// the universal description help, label, handling, classes, type; the device's own (and
// the host-only ones) classes, help, label, type, unit, handling, actions.
enum class CallOrder : std::uint8_t { kDevice, kUniversal };

enum class Handling : std::uint8_t { kDefault, kRead, kWrite, kReadWrite };

// Class codes switched on, in catalogue column order.
struct Classes {
  std::array<std::int8_t, 3> codes{};
  std::uint8_t count = 0;
};
template <class... Code>
constexpr Classes C(Code... codes) {
  static_assert(sizeof...(codes) >= 1 && sizeof...(codes) <= 3);
  return Classes{{static_cast<std::int8_t>(codes)...}, static_cast<std::uint8_t>(sizeof...(codes))};
}

// A range limit: absent, a 16-bit integer, or a double (only 3.6 and 22.5 are).
struct Limit {
  enum Kind : std::uint8_t { kNone, kShort, kDouble };
  Kind kind = kNone;
  double value = 0;
};
constexpr Limit I(int v) { return {Limit::kShort, static_cast<double>(v)}; }
constexpr Limit D(double v) { return {Limit::kDouble, v}; }

struct Range {
  Limit min, max;
};
// RangeCount 0 writes the one unnumbered range 0; RangeCount n writes ranges 1..n.
struct Limits {
  std::int16_t count = 0;
  std::array<Range, 2> ranges{};
};
constexpr Limits Range0(Limit min, Limit max) { return {0, {Range{min, max}, Range{}}}; }
constexpr Limits Min(Limit min) { return Range0(min, {}); }
constexpr Limits Max(Limit max) { return Range0({}, max); }
constexpr Limits Numbered(Range first, Range second) { return {2, {first, second}}; }

// What a conditional attribute reads its current values through.
struct Request {
  IKernel& kernel;
  IComponentModel& model;
  double Current(std::string_view variable) const;  // empty counts as 0
};

using HandlingRule = Handling (*)(const Request&);
using ClassesRule = Classes (*)(const Request&);
using FormatRule = std::string_view (*)(const Request&);
using UnitRule = std::optional<std::string_view> (*)(const Request&);

struct VariableRow {
  std::string_view name;
  std::int32_t type = kFloat;
  std::int16_t size = 0;  // never written for FLOAT
  Handling handling = Handling::kDefault;
  Classes classes;
  std::string_view unit;                  // constant unit text; empty: none written
  std::optional<std::string_view> label;  // nullopt: no label written; "" is written
  std::optional<std::string_view> help;
  std::string_view display;  // specific formats, written after "%G"; empty: "%G" stays
  std::string_view edit;
  Limits limits;
  std::string_view pre_edit, post_edit, post_read, post_write;  // action methods
  std::string_view indexed_array;                               // INDEX variables
  // Attributes chosen at run time; a rule replaces the constant beside it.
  HandlingRule handling_rule = nullptr;
  ClassesRule classes_rule = nullptr;
  FormatRule display_rule = nullptr;
  UnitRule unit_rule = nullptr;  // the unit is cleared first, then the rule's text, if any, written
  CallOrder order = CallOrder::kDevice;
};

inline constexpr std::size_t kVariableCount = 189;

// Every variable, in registration and dispatch order.
std::span<const VariableRow> Catalogue();

}  // namespace gnx::module::variables
