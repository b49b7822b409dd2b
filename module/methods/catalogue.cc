// Method registration and attributes: the 55 methods of methods.def, in that order, with
// the labels, help texts and class flags the host shows and sorts them by.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gnx/error.h"
#include "module/frame/catalogues.h"
#include "module/frame/host_calls.h"
#include "module/methods/texts.h"

namespace gnx::module {
namespace {

// Class flags 0 to 10 exist; this device uses two of them.
constexpr std::int32_t kClassFlagCount = 11;
constexpr std::int32_t kLinTableClass = 1;  // the linearisation markers
constexpr std::int32_t kResetCcfClass = 9;  // clearing the configuration-changed flag

struct MethodAttrs {
  std::string_view name;
  std::optional<std::string_view> label;
  std::optional<std::string_view> help;
  std::optional<std::int32_t> class_flag;  // the one flag left set after clearing all
};

// The methods that carry attributes, in catalogue order; the others keep what the host
// gave them. The linearisation markers follow one rule (LinTableMarker below).
constexpr MethodAttrs kAttributes[] = {
    {.name = "method_actualize_default_values", .label = "read reset code"},
    {.name = "automatic_4mA", .label = " 4 mA VALUE AUTOM.|049 4 mA WERT AUTOM."},
    {.name = "automatic_20mA", .label = "20 mA VALUE AUTOM.|04920 mA WERT AUTOM."},
    {.name = "automatic_bias", .label = "BIAS PRES. AUTOM.|049BIAS DRUCK AUTOM."},
    {.name = "automatic_low_sensor_cal", .label = "LOW SENSOR TRIM|049LOW SENSOR TRIM"},
    {.name = "automatic_high_sensor_cal", .label = "HIGH SENSOR TRIM|049HIGH SENSOR TRIM"},
    {.name = "abort_simulation", .label = "ABORT SIMULATION|049BENDIGUNG SIM."},
    {.name = "sim_current", .label = kSimCurrentText},
    {.name = "abort_dynamic", .label = "ABORT DYNAMIC|049BENDIGUNG DYN."},
    {.name = "last_diag_meth", .label = "LAST DIAGNOSTIC|049LETZT. DIAGN. CODE"},
    {.name = "sensor_pres_min_meth", .label = "PEAK HOLD P MIN|049SCHLEPPZ. P MIN"},
    {.name = "sensor_pres_max_meth", .label = "PEAK HOLD P MAX|049SCHLEPPZ. P MAX"},
    {.name = "int_count_high_meth", .label = "INT. COUNTER HIGH|049INT. ZAEHLER HIGH"},
    {.name = "temp_value_min_meth", .label = "PEAK HOLD T MIN|049SCHLEPPZ. T MIN"},
    {.name = "temp_value_max_meth", .label = "PEAK HOLD T MAX|049SCHLEPPZ. T MAX"},
    {.name = "post_edit_37", .label = "POST_EDIT_37"},
    {.name = "post_edit_38", .label = "POST_EDIT_38"},
    {.name = "post_edit_39", .label = "POST_EDIT_39"},
    {.name = "automatic_zero_correction", .label = "ZERO CORRECTION|049KORR. NULLPKT."},
    {.name = "__GNX__ResetCCFMethod",
     .label = "|en|Clear Configuration Changed Flag|de|Löschen des Konfigurationsmerkers",
     .help = "|en|Clear the Configuration Changed Flag of the device. It has to be cleared manually."
             "|de|Zurücksetzen des Konfigurationsmerkers (Configuration Changed Flag). "
             "Es muss vom Anwender manuell zurückgesetzt werden.",
     .class_flag = kResetCcfClass},
    {.name = "post_edit_linearisation_mode",
     .label = "Select correct unit",
     .help = "Select correct unit and send it to device"},
    {.name = "post_edit_lin_units_edit", .label = "Update pressure unit"},
};

constexpr MethodAttrs Attributes(std::string_view name) {
  for (const MethodAttrs& a : kAttributes) {
    if (a.name == name) return a;
  }
  return {.name = name};
}

// lin_table_<n>_changed: no label or help, only the linearisation class.
constexpr MethodAttrs LinTableMarker(std::string_view name) { return {.name = name, .class_flag = kLinTableClass}; }

constexpr MethodAttrs kMethods[] = {
#define GNX_METHOD(name) Attributes(#name),
#define GNX_LIN_TABLE_METHOD(n) LinTableMarker("lin_table_" #n "_changed"),
#include "module/methods/methods.def"
};

constexpr bool CatalogueIsSound() {
  // Every attribute row names a method, in catalogue order.
  std::size_t next = 0;
  for (const MethodAttrs& a : kAttributes) {
    while (next < std::size(kMethods) && kMethods[next].name != a.name) ++next;
    if (next == std::size(kMethods)) return false;
  }
  for (const MethodAttrs& m : kMethods) {
    if (m.class_flag && (*m.class_flag < 0 || *m.class_flag >= kClassFlagCount)) return false;
    if (m.help && !m.label) return false;
  }
  return true;
}
static_assert(std::size(kMethods) == 55);
static_assert(CatalogueIsSound());
static_assert(kMethods[36].name == "lin_table_7_changed" && kMethods[36].class_flag == kLinTableClass);
static_assert(kMethods[19].class_flag == kResetCcfClass);

// Clears every class flag in order, then sets the method's own: the method ends with
// exactly one flag, whatever the host's set held before.
void ResetClassesTo(IMethodDef& method, std::string_view name, std::int32_t flag) {
  std::shared_ptr<IMethodClassSet> classes = method.Classes();
  IMethodClassSet& set = Require(classes, "class set of method", name);
  for (std::int32_t i = 0; i < kClassFlagCount; ++i) set.SetFlag(i, kFalse);
  set.SetFlag(flag, kTrue);
}

}  // namespace

void RegisterMethods(IComponentModel& ComponentModel) {
  for (const MethodAttrs& m : kMethods) {
    RegisterItem(ComponentModel, ComponentModel.Factory().NewMethodDef(), m.name, kMethodItem);
  }
}

bool DispatchMethodAttrs(IKernel&, IComponentModel&, const std::string& Name, MethodDefPtr& Obj) {
  const MethodAttrs* m = FindByName(std::span<const MethodAttrs>(kMethods), Name);
  if (!m) return false;
  if (m->label) Obj->Label(std::string(*m->label));
  if (m->help) Obj->Help(std::string(*m->help));
  if (m->class_flag) ResetClassesTo(*Obj, m->name, *m->class_flag);
  return true;
}

}  // namespace gnx::module
