// Writes a variable's value list into its TypeSpec, entry by entry, as the host's objects.
#include "module/variables/value_lists.h"

#include <string>

#include "module/frame/host_calls.h"
#include "module/variables/value_list_model.h"

namespace gnx::module {
namespace lists {

// One-byte lists keep the low byte as an unsigned value and any other size gives a 16-bit value,
// so 7371 in a 2-byte list stays 7371 while 300 in a 1-byte list would become 44; the type chosen
// is the tag the key carries.
Value ListWriter::Width(std::int32_t value) const {
  if (size_ == 1) return static_cast<std::uint8_t>(value);
  return static_cast<std::int16_t>(value);
}

// Each call reads through the kernel again, so a chooser sees the values of that moment.
double ListWriter::Current(std::string_view variable) { return CurrentValue(kernel_, model_, variable).AsDouble(); }

void ListWriter::Append(std::span<const Part> parts) {
  for (const Part& part : parts) Append(part);
}

// Rows come before units. When copied_from is set, a row's text and help are ignored and only its
// value is used.
void ListWriter::Append(const Part& part) {
  for (const EnumRow& row : part.rows) {
    if (part.copied_from.empty()) {
      Entry(row.value, row.text, row.help);
    } else {
      CopiedEntry(row.value, part.copied_from);
    }
  }
  for (const UnitText& unit : part.units) Entry(unit.code, unit.text, {});
}

void ListWriter::Entry(std::int32_t value, std::string_view text, std::string_view help) {
  // The width-converted value is both the entry's value and its key, so the two always match.
  const Value v = Width(value);
  std::shared_ptr<IEnumValue> entry = model_.Factory().NewEnumValue();
  entry->Value(v);
  entry->Description(std::string(text));
  entry->Help(std::string(help));
  type_.AddEnumValue(v, entry);
}

void ListWriter::CopiedEntry(std::int32_t value, std::string_view source) {
  const Value v = Width(value);
  std::shared_ptr<IEnumValue> entry = model_.Factory().NewEnumValue();
  entry->Value(v);
  entry->Description(CopiedText(v, source));
  // Copied entries never take help from their source.
  entry->Help("");
  type_.AddEnumValue(v, entry);
}

// The description of the source variable's entry with the same value, as the kernel's
// completed copy of that variable holds it now.
std::string ListWriter::CopiedText(const Value& value, std::string_view source) {
  // One lookup per entry, with no cache, so a three-entry copy looks the source up three times.
  // Each step of the chain is checked, and a missing variable, item, definition, type or entry
  // stops the list with an error naming that step and the source.
  VariableDefPtr found = kernel_.LookupVariable(NewRef(model_, source, kVariableItem));
  ItemInstancePtr item = Require(found, "variable", source).AsItem();
  VariableDefPtr variable = Require(item, "item of variable", source).Variable();
  std::shared_ptr<ITypeSpec> type = Require(variable, "definition of variable", source).Type();
  std::shared_ptr<IEnumValue> entry = Require(type, "type of variable", source).EnumValueOf(value);
  return Require(entry, "entry " + value.AsString() + " in the list of variable", source).Description();
}

// Read back through the entry, as the host holds it.
IStatusClassSet& ListWriter::StatusClassesOf(IBitEnumValue& bit) {
  // Fetched from the bit on every use rather than kept; fails if the bit returns no set.
  return Require(bit.StatusClasses(), "status class set of a bit of", variable_);
}

// Every bit gets a new status class set and an empty output class list before any class is set;
// classes follow the row's order, each output class is added through a fresh read of the set, and
// flag 0 holds fixed, flag 1 marginal.
void ListWriter::AppendBits(std::span<const BitRow> rows) {
  IHostFactory& factory = model_.Factory();
  for (const BitRow& row : rows) {
    const Value mask = row.mask;
    std::shared_ptr<IBitEnumValue> bit = factory.NewBitEnumValue();
    bit->Value(mask);
    bit->Description(std::string(row.text));
    bit->Help("");
    bit->Action(nullptr);
    bit->Classes(nullptr);
    bit->StatusClasses(factory.NewStatusClassSet());
    std::shared_ptr<IOutputClassList> outputs = factory.NewOutputClassList();
    StatusClassesOf(*bit).OutputClasses(outputs);
    for (std::int32_t code : row.classes) StatusClassesOf(*bit).SetClass(code, kTrue);
    for (const OutputRow& output : row.outputs) {
      std::shared_ptr<IOutputClass> output_class = factory.NewOutputClass();
      output_class->Kind(output.kind);
      output_class->SetFlag(0, output.fixed ? kTrue : kFalse);
      output_class->SetFlag(1, output.marginal ? kTrue : kFalse);
      Require(StatusClassesOf(*bit).OutputClasses(), "output class list of a bit of", variable_).Add(output_class);
    }
    type_.AddBitEnumValue(mask, bit);
  }
}

// Does nothing for an empty part, as for every status list but device_flags; otherwise each row
// becomes a one-byte mask with copied text and a status class set written as null.
void ListWriter::AppendCopiedBits(const Part& part) {
  for (const EnumRow& row : part.rows) {
    const Value mask = static_cast<std::uint8_t>(row.value);
    std::shared_ptr<IBitEnumValue> bit = model_.Factory().NewBitEnumValue();
    bit->Value(mask);
    bit->Description(CopiedText(mask, part.copied_from));
    bit->Help("");
    bit->Action(nullptr);
    bit->Classes(nullptr);
    bit->StatusClasses(nullptr);
    type_.AddBitEnumValue(mask, bit);
  }
}

}  // namespace lists

// Enum lists are searched first, HART then device, and a match never reaches the status lists; the
// maximum goes in before any entry, so it stays set if a copy fails. A choose function replaces
// the parts. Status lists are one byte wide and write their own rows, then copied ones.
bool WriteValueList(IKernel& Kernel, IComponentModel& ComponentModel, std::string_view variable, ITypeSpec& type) {
  using namespace lists;
  const EnumList* list = FindByName(HartLists(), variable);
  if (!list) list = FindByName(DeviceLists(), variable);
  if (list) {
    type.EnumMaximum(list->maximum);
    ListWriter writer(Kernel, ComponentModel, type, variable, list->size);
    if (list->choose) {
      list->choose(writer);
    } else {
      writer.Append(list->parts);
    }
    return true;
  }
  if (const BitList* bits = FindByName(StatusLists(), variable)) {
    type.BitEnumMaximum(bits->maximum);
    ListWriter writer(Kernel, ComponentModel, type, variable, 1);
    writer.AppendBits(bits->rows);
    writer.AppendCopiedBits(bits->copied);
    return true;
  }
  return false;
}

}  // namespace gnx::module
