// The shape of a value list: rows of values and texts, pieces that copy their texts from
// another variable's list, the status bits with their classification, and the writer that
// turns them into the host's entry objects.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gnx/host.h"
#include "module/variables/lin_units.h"

// Texts are stored whole, the segments joined at compile time.
#define GNX_FR_DE_KT(en, fr, de, kt) en "|fr|" fr "|de|" de "|kt|" kt
// A symbol or name that every language writes alike; Japanese keeps it in Latin script.
#define GNX_LATIN(s) GNX_FR_DE_KT(s, s, s, ".b." s ".e.")

namespace gnx::module::lists {

struct EnumRow {
  std::int32_t value;
  std::string_view text;
  std::string_view help = {};
};

// A run of entries: rows with their texts, the device's unit rows, or, when `copied_from`
// names a variable, entries whose texts are that variable's entries of the same values
// (the rows then give the values only).
struct Part {
  std::span<const EnumRow> rows = {};
  std::span<const UnitText> units = {};
  std::string_view copied_from = {};
};

class ListWriter;

struct EnumList {
  std::string_view name;
  std::int32_t maximum;
  std::span<const Part> parts = {};
  // Lists whose entries depend on current values choose their parts here instead.
  void (*choose)(ListWriter&) = nullptr;
  std::int16_t size = 1;  // bytes of each value
};

// Status classes, by their position in the DDL list of status classes.
enum StatusClass : std::int32_t {
  kHardware = 0,
  kSoftware = 1,
  kData = 4,
  kMisc = 5,
  kState = 7,
  kSelfCorrecting = 8,
  kCorrectable = 9,
  kMore = 13,
  kIgnoreInTemporaryMaster = 15,
};

enum OutputKind : std::int32_t { kDynamicVariable = 0, kAnalogOutput = 2 };

struct OutputRow {
  std::int32_t kind;
  bool fixed;     // flag 0: the output is in manual (fixed) mode
  bool marginal;  // flag 1: its value is marginal
};

struct BitRow {
  std::uint8_t mask;
  std::string_view text;
  std::span<const std::int32_t> classes = {};  // switched on in this order
  std::span<const OutputRow> outputs = {};
};

struct BitList {
  std::string_view name;
  std::int32_t maximum;
  std::span<const BitRow> rows = {};
  // Bits copied from another list carry no status classification at all.
  Part copied = {};
};

// Appends entries to one TypeSpec, reading through the kernel what the entries need.
class ListWriter {
 public:
  ListWriter(IKernel& kernel, IComponentModel& model, ITypeSpec& type, std::string_view variable, std::int16_t size)
      : kernel_(kernel), model_(model), type_(type), variable_(variable), size_(size) {}

  void Append(std::span<const Part> parts);
  void Append(const Part& part);

  // A current value as a number, looked up afresh on every call; empty counts as 0.
  double Current(std::string_view variable);

  void AppendBits(std::span<const BitRow> rows);
  void AppendCopiedBits(const Part& part);

 private:
  void Entry(std::int32_t value, std::string_view text, std::string_view help);
  void CopiedEntry(std::int32_t value, std::string_view source);
  std::string CopiedText(const Value& value, std::string_view source);
  Value Width(std::int32_t value) const;
  IStatusClassSet& StatusClassesOf(IBitEnumValue& bit);

  IKernel& kernel_;
  IComponentModel& model_;
  ITypeSpec& type_;
  std::string_view variable_;
  std::int16_t size_;
};

// The lists, by family. Every name occurs once across all of them.
std::span<const EnumList> HartLists();
std::span<const EnumList> DeviceLists();
std::span<const BitList> StatusLists();

}  // namespace gnx::module::lists
