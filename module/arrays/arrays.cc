// The device's eight arrays. Each is a fixed list of elements; the kernel answers
// ElementOf from the lists completed here, and the two index variables read their valid
// values back from `format_table` and `variable_array_val`.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "module/arrays/parameters.h"
#include "module/frame/catalogues.h"
#include "module/frame/host_calls.h"

namespace gnx::module {
namespace {

// Each row becomes one array element; kind is kVariableItem unless a row names another kind, and
// an empty description or help is passed on as an empty string.
struct Element {
  std::int16_t index = 0;
  std::string_view item;
  std::int32_t kind = kVariableItem;
  std::string_view description;  // empty text where the DD gives none
  std::string_view help;
};

// Both elements refer to collections, so they set kind explicitly; their indices start at 1,
// unlike the single-element arrays below, which use index 0.
constexpr Element kDynamicVariables[] = {
    {.index = 1,
     .item = "var_collection_level_1",
     .kind = kCollectionItem,
     .description = "PV|fr|VP|de|PV|kt|.b.PV.e.",
     .help = "Primary Variable- Digital representation that tracks the Analog Output(if it exists) Number 1, "
             "under normal operating modes."
             "|fr|Variable primaire- Représentation numérique qui suit la sortie analogique numéro 1 (si elle "
             "existe), dans les modes de fonctionnement normaux."
             "|de|Primärvariable- Digitale Darstellung, die im Normalbetrieb dem Analogausgang Nummer 1 (falls "
             "vorhanden) folgt."
             "|kt|puraimari hennsuu: tuuzyouno dousa mo-dode anarogu syuturyoku 1(sonnzaisuru baai)ni "
             "tuizyuusuru dezitaru hyougenn"},
    {.index = 2,
     .item = "temperature",
     .kind = kCollectionItem,
     .description = "SV|fr|SV|de|SV|kt|.b.SV.e.",
     .help = "Secondary Variable- Digital representation that tracks the Analog Output(if it exists) Number 2, "
             "under normal operating modes."
             "|fr|Variable secondaire- Représentation numérique qui suit la sortie analogique numéro 2 (si elle "
             "existe), dans les modes de fonctionnement normaux."
             "|de|Sekundärvariable- Digitale Darstellung, die im Normalbetrieb dem Analogausgang Nummer 2 (falls "
             "vorhanden) folgt."
             "|kt|sekanndari hennsuu: tuuzyouno dousa mo-dode anarogu syuturyoku 2(sonnzaisuru baai)ni "
             "tuizyuusuru dezitaru hyougenn"},
};

constexpr Element kHartVar[] = {
    {.index = 0, .item = "tag", .description = "Tag|fr|Référence|de|Instr.kennzeichen|kt|tagu"},
};

constexpr Element kFormatTable[] = {
    {.index = 0, .item = "format"},
};

// ---- Parameters of the unit-parameter commands, by number ----

constexpr std::size_t kParameterCount = std::size(kParameters);
// Both parameter-derived arrays are sized by this count, so adding or removing a parameter stops
// the build here until the count and the unit-order pins below are updated.
static_assert(kParameterCount == 50);

// `variable_array_unit` lists the units of the two display points first, in this order.
constexpr std::int16_t kUnitsListedFirst[] = {ParameterNumber("display_at_20"), ParameterNumber("display_at_04")};

// Linear search that returns the first row with the number; the uniqueness check below makes it
// the only row.
constexpr const Parameter& ParameterNumbered(std::int16_t number) {
  for (const Parameter& p : kParameters) {
    if (p.number == number) return p;
  }
  throw "no such parameter number";  // not a constant expression: stops the build
}

// Tells ParameterUnits which numbers it has already written, so the second pass skips them.
constexpr bool ListedFirst(std::int16_t number) {
  for (std::int16_t first : kUnitsListedFirst) {
    if (first == number) return true;
  }
  return false;
}

// Keeps the order of kParameters: element index is the parameter number and the item is the
// parameter's value variable.
constexpr std::array<Element, kParameterCount> ParameterValues() {
  std::array<Element, kParameterCount> out{};
  for (std::size_t i = 0; i < kParameterCount; ++i)
    out[i] = {.index = kParameters[i].number, .item = kParameters[i].value};
  return out;
}

// The two display-point units fill slots 0 and 1, then every other row follows in table order. For
// example, 50 and 49 come first and slot 2 takes 150, the first table row not listed first. With
// unique numbers, the count ends at exactly 50.
constexpr std::array<Element, kParameterCount> ParameterUnits() {
  std::array<Element, kParameterCount> out{};
  std::size_t n = 0;
  for (std::int16_t number : kUnitsListedFirst) out[n++] = {.index = number, .item = ParameterNumbered(number).unit};
  for (const Parameter& p : kParameters) {
    if (!ListedFirst(p.number)) out[n++] = {.index = p.number, .item = p.unit};
  }
  return out;
}

constexpr auto kVariableArrayVal = ParameterValues();
constexpr auto kVariableArrayUnit = ParameterUnits();

// Numbers and names are unique: ParameterNumber finds exactly one row.
constexpr bool NumbersAndNamesUnique() {
  for (std::size_t i = 0; i < kParameterCount; ++i) {
    for (std::size_t j = i + 1; j < kParameterCount; ++j) {
      if (kParameters[i].number == kParameters[j].number || kParameters[i].value == kParameters[j].value) return false;
    }
  }
  return true;
}
static_assert(NumbersAndNamesUnique());
// Pins the unit order, both the two leading entries and the table order after them, so any
// reordering of kParameters or kUnitsListedFirst is caught at build time.
static_assert(kVariableArrayUnit[0].index == 50 && kVariableArrayUnit[1].index == 49 &&
              kVariableArrayUnit[2].index == 150 && kVariableArrayUnit[31].index == 48 &&
              kVariableArrayUnit[32].index == 51 && kVariableArrayUnit[49].index == 168);

// ---- The 21 points of the linearisation table ----

// Element n (1 to 21) of each family is the variable lin_table_<n>_<suffix>.
constexpr int kPoints = 21;

// A fixed buffer so that names can be built at compile time; the longest name,
// "lin_table_21_status_changed", uses 27 of the 40 chars.
struct PointName {
  std::array<char, 40> text{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {text.data(), size}; }
};
using PointNames = std::array<PointName, kPoints>;

// Writes one or two decimal digits: n = 7 gives "lin_table_7_", and n = 10 writes '1' then '0',
// which is enough for kPoints up to 99.
constexpr PointNames PointFamily(std::string_view suffix) {
  PointNames out{};
  for (int n = 1; n <= kPoints; ++n) {
    PointName& name = out[n - 1];
    auto put = [&name](std::string_view part) {
      for (char c : part) name.text[name.size++] = c;
    };
    put("lin_table_");
    if (n >= 10) name.text[name.size++] = static_cast<char>('0' + n / 10);
    name.text[name.size++] = static_cast<char>('0' + n % 10);
    put("_");
    put(suffix);
  }
  return out;
}

// These must stay namespace-scope constants, because the elements built from them hold
// string_views into their buffers.
constexpr PointNames kChangedNames = PointFamily("status_changed");
constexpr PointNames kLevelNames = PointFamily("level");
constexpr PointNames kVolumeNames = PointFamily("volume");

// The index n matches the number inside the name, so element 10 is lin_table_10_<suffix>.
constexpr std::array<Element, kPoints> PointElements(const PointNames& names) {
  std::array<Element, kPoints> out{};
  for (int n = 1; n <= kPoints; ++n) out[n - 1] = {.index = static_cast<std::int16_t>(n), .item = names[n - 1].view()};
  return out;
}

constexpr auto kLinArrayChanged = PointElements(kChangedNames);
constexpr auto kLinArrayLevel = PointElements(kLevelNames);
constexpr auto kLinArrayVolume = PointElements(kVolumeNames);
static_assert(kLinArrayChanged[0].item == "lin_table_1_status_changed");
static_assert(kLinArrayLevel[9].item == "lin_table_10_level" && kLinArrayLevel[9].index == 10);
static_assert(kLinArrayVolume[20].item == "lin_table_21_volume" && kLinArrayVolume[20].index == 21);

// ---- The catalogue, in registration and dispatch order ----

struct ArrayRow {
  std::string_view name;
  // A view of a static element list, so no element is copied when the catalogue is built.
  std::span<const Element> elements;
};

constexpr ArrayRow kArrays[] = {
    {.name = "dynamic_variables", .elements = kDynamicVariables},
    {.name = "hart_var", .elements = kHartVar},
    {.name = "variable_array_val", .elements = kVariableArrayVal},
    {.name = "variable_array_unit", .elements = kVariableArrayUnit},
    {.name = "format_table", .elements = kFormatTable},
    {.name = "lin_array_changed", .elements = kLinArrayChanged},
    {.name = "lin_array_level", .elements = kLinArrayLevel},
    {.name = "lin_array_volume", .elements = kLinArrayVolume},
};
static_assert(std::size(kArrays) == 8);

// A fresh element list, filled completely: nothing of an earlier completion is reused.
void CompleteArray(IComponentModel& ComponentModel, IArrayDef& array, std::span<const Element> elements) {
  // Installing a new list before adding keeps a repeated completion of the same array from
  // accumulating duplicate elements.
  IHostFactory& host = ComponentModel.Factory();
  array.Elements(host.NewArrayElementList());
  for (const Element& e : elements) {
    std::shared_ptr<IArrayElementDef> element = host.NewArrayElementDef();
    element->Index(std::int32_t{e.index});
    // The reference is built from the item name and its kind, so a collection row yields a
    // collection reference rather than a variable one.
    element->Ref(NewRef(ComponentModel, e.item, e.kind));
    element->Description(std::string(e.description));
    element->Help(std::string(e.help));
    array.Elements()->Add(element, 0, 0);
  }
}

}  // namespace

// Registration creates an empty array definition per catalogue row under its name; its elements
// are only filled when DispatchArrayAttrs is asked for that name.
void RegisterArrays(IComponentModel& ComponentModel) {
  for (const ArrayRow& row : kArrays) {
    RegisterItem(ComponentModel, ComponentModel.Factory().NewArrayDef(), row.name, kArrayItem);
  }
}

// Returns false for a name outside the catalogue and leaves Obj untouched. Otherwise Obj is
// dereferenced, so it must hold an array definition, which is refilled in place.
bool DispatchArrayAttrs(IKernel&, IComponentModel& ComponentModel, const std::string& Name, ArrayDefPtr& Obj) {
  const ArrayRow* row = FindByName<ArrayRow>(kArrays, Name);
  if (row == nullptr) return false;
  CompleteArray(ComponentModel, *Obj, row->elements);
  return true;
}

}  // namespace gnx::module
