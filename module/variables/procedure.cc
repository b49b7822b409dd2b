// Registration of the variables and the variable procedure: one routine that completes
// any variable from its catalogue row, making the host calls in the row's family order.
#include <memory>
#include <string>

#include "module/frame/catalogues.h"
#include "module/frame/host_calls.h"
#include "module/frame/reference.h"
#include "module/variables/catalogue.h"
#include "module/variables/value_lists.h"

namespace gnx::module {
namespace variables {

// Reads the named variable's value through CurrentValue with this request's kernel and model and
// returns it as a double; rules and choices compare it against plain numbers.
double Request::Current(std::string_view variable) const { return CurrentValue(kernel, model, variable).AsDouble(); }

namespace {

// WriteClasses first clears class codes 0 to 12, then sets only the codes that the row's Classes
// names.
constexpr std::int32_t kClassCodes = 13;

// Holds references to the row, the request and the host's object, so it must be run while all
// three live; DispatchVarAttrs builds one per call and runs it at once.
class Procedure {
 public:
  Procedure(const VariableRow& row, const Request& request, IVariableDef& obj)
      : row_(row), request_(request), obj_(obj) {}

  void Run() {
    // The two families make the same host calls in different orders: universal rows write help,
    // label and handling before classes, the other rows write classes first and handling after the
    // unit; both end with the actions.
    if (row_.order == CallOrder::kUniversal) {
      HelpAndLabel();
      WriteHandling();
      WriteClasses();
      WriteType();
      Unit();
      Actions();
    } else {
      WriteClasses();
      HelpAndLabel();
      WriteType();
      Unit();
      WriteHandling();
      Actions();
    }
  }

 private:
  // An absent help or label makes no call, leaving whatever the host's object already holds.
  void HelpAndLabel() {
    if (row_.help) obj_.Help(std::string(*row_.help));
    if (row_.label) obj_.Label(std::string(*row_.label));
  }

  // Clear every class first: the host's object may come with classes of its own.
  void WriteClasses() {
    // A classes rule, when present, replaces the fixed classes and is evaluated against current
    // values on each run.
    const Classes on = row_.classes_rule ? row_.classes_rule(request_) : row_.classes;
    IClassSet& set = Require(obj_.Classes(), "class set of variable", row_.name);
    for (std::int32_t code = 0; code < kClassCodes; ++code) set.SetClass(code, kFalse);
    for (std::uint8_t i = 0; i < on.count; ++i) set.SetClass(on.codes[i], kTrue);
  }

  void WriteHandling() {
    // As with classes, a handling rule overrides the fixed handling; kDefault makes no call,
    // keeping the host's own read and write flags.
    const Handling handling = row_.handling_rule ? row_.handling_rule(request_) : row_.handling;
    if (handling == Handling::kDefault) return;
    // Both flags are cleared before setting, so kRead ends with read on and write off, and
    // kReadWrite with both on.
    obj_.SetHandling(kHandlingWrite, kFalse);
    obj_.SetHandling(kHandlingRead, kFalse);
    if (handling == Handling::kRead || handling == Handling::kReadWrite) obj_.SetHandling(kHandlingRead, kTrue);
    if (handling == Handling::kWrite || handling == Handling::kReadWrite) obj_.SetHandling(kHandlingWrite, kTrue);
  }

  void WriteType() {
    std::shared_ptr<ITypeSpec> type;
    // Float and integer variables get a new type spec from the factory attached to the object; the
    // other types edit the spec the object already has, which Require then checks.
    if (row_.type == kFloat || row_.type == kInteger) {
      type = request_.model.Factory().NewTypeSpec();
      obj_.Type(type);
    } else {
      type = obj_.Type();
    }
    ITypeSpec& type_spec = Require(type, "type of variable", row_.name);
    type_spec.TypeCode(row_.type);
    // A float's size is left as the spec has it; every other type takes the row's size.
    if (row_.type != kFloat) type_spec.Size(row_.size);
    switch (row_.type) {
      case kFloat:
      case kInteger:
      case kUnsignedInteger:
        Arithmetic(type_spec);
        break;
      case kEnumerated:
      case kBitEnumerated:
        // Enumerated and bit-enumerated variables take the value list that WriteValueList finds
        // under the variable's name.
        WriteValueList(request_.kernel, request_.model, row_.name, type_spec);
        break;
      case kIndex:
        BindIndex(type_spec);
        break;
      default:
        break;
    }
  }

  // "%G" first: the specific formats replace it.
  void Arithmetic(ITypeSpec& type_spec) {
    type_spec.ScalingFactor(Value(std::int16_t{1}));
    type_spec.DisplayFormat("%G");
    type_spec.EditFormat("%G");
    type_spec.RangeCount(row_.limits.count);
    const std::string_view display = row_.display_rule ? row_.display_rule(request_) : row_.display;
    if (!display.empty()) type_spec.DisplayFormat(std::string(display));
    if (!row_.edit.empty()) type_spec.EditFormat(std::string(row_.edit));
    // With no counted ranges, ranges[0] is written at index 0; otherwise index n takes
    // ranges[n-1], so a count of 2 writes ranges[0] at index 1 and ranges[1] at index 2.
    if (row_.limits.count == 0) {
      WriteRange(type_spec, 0, row_.limits.ranges[0]);
    } else {
      for (std::int16_t index = 1; index <= row_.limits.count; ++index) {
        WriteRange(type_spec, index, row_.limits.ranges[static_cast<std::size_t>(index - 1)]);
      }
    }
  }

  // A kDouble limit keeps its double; any other kind is cut to a 16-bit integer, so 20.0 becomes
  // 20.
  static Value LimitValue(const Limit& limit) {
    if (limit.kind == Limit::kDouble) return Value(limit.value);
    return Value(static_cast<std::int16_t>(limit.value));
  }
  static void WriteRange(ITypeSpec& type_spec, std::int16_t index, const Range& range) {
    // A kNone bound is skipped, leaving that side of the range as the spec has it.
    if (range.min.kind != Limit::kNone) type_spec.MinValue(index, LimitValue(range.min));
    if (range.max.kind != Limit::kNone) type_spec.MaxValue(index, LimitValue(range.max));
  }

  // The valid index values are the indices of the bound array's elements, in element order.
  void BindIndex(ITypeSpec& type_spec) {
    // The array is bound first and then read back from the type spec, so the elements walked are
    // those of the array the spec actually holds.
    ArrayDefPtr array = BindArray(request_.kernel, request_.model, row_.indexed_array);
    type_spec.IndexedArray(array);
    std::shared_ptr<IIndexValueList> values = request_.model.Factory().NewIndexValueList();
    type_spec.IndexValues(values);
    IArrayDef& bound = Require(type_spec.IndexedArray(), "array bound to index variable", row_.name);
    IArrayElementList& elements = Require(bound.Elements(), "element list of array", row_.indexed_array);
    for (const auto& element : elements.Elements()) {
      values->Add(Value(Require(element, "element of array", row_.indexed_array).Index()));
    }
  }

  // A unit rule runs after the fixed unit: it first clears the unit to "", so a rule that yields
  // nothing leaves the variable with an empty unit rather than the fixed one.
  void Unit() {
    if (!row_.unit.empty()) obj_.ConstantUnit(std::string(row_.unit));
    if (row_.unit_rule) {
      obj_.ConstantUnit("");
      if (auto unit = row_.unit_rule(request_)) obj_.ConstantUnit(std::string(*unit));
    }
  }

  using AttachActions = void (IVariableDef::*)(const std::shared_ptr<IItemRefList>&, std::int32_t, std::int32_t);
  // An empty method name attaches nothing; otherwise the action list holds a single reference to
  // that method.
  void Attach(std::string_view method, AttachActions attach) {
    if (method.empty()) return;
    std::shared_ptr<IItemRefList> list = request_.model.Factory().NewItemRefList();
    list->Add(NewRef(request_.model, method, kMethodItem));
    (obj_.*attach)(list, 1, 0);
  }
  void Actions() {
    Attach(row_.pre_edit, &IVariableDef::PreEditActions);
    Attach(row_.post_edit, &IVariableDef::PostEditActions);
    Attach(row_.post_read, &IVariableDef::PostReadActions);
    Attach(row_.post_write, &IVariableDef::PostWriteActions);
  }

  const VariableRow& row_;
  const Request& request_;
  IVariableDef& obj_;
};

}  // namespace
}  // namespace variables

// Only creates and registers an empty variable definition under each catalogue name; its
// attributes are written later, when DispatchVarAttrs is asked for that name.
void RegisterVariables(IComponentModel& ComponentModel) {
  for (const variables::VariableRow& row : variables::Catalogue()) {
    RegisterItem(ComponentModel, ComponentModel.Factory().NewVariableDef(), row.name, kVariableItem);
  }
}

// Returns false for a name missing from the catalogue, making no host call; otherwise completes
// the object and returns true.
bool DispatchVarAttrs(IKernel& Kernel, IComponentModel& ComponentModel, const std::string& Name, VariableDefPtr& Obj) {
  const variables::VariableRow* row = FindByName(variables::Catalogue(), Name);
  if (!row) return false;
  const variables::Request request{Kernel, ComponentModel};
  variables::Procedure(*row, request, Require(Obj, "variable object", Name)).Run();
  return true;
}

}  // namespace gnx::module
