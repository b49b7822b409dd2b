// Actions around editing and reading variables, and the change markers of the
// linearisation table. None of them waits or talks to the device.
#include <cstdint>
#include <iterator>
#include <string_view>

#include "module/frame/host_calls.h"
#include "module/methods/bodies.h"

namespace gnx::module {
namespace {

constexpr FrameShape kPlainFrame{};
constexpr FrameShape kUnusedStatusFrame{.status_buffer = true};  // the buffer is declared, never used

constexpr const char* kLinearisationMode = "linearisation_mode";
constexpr const char* kSyncUnits = "sync_units_edit";

// ---- Units ----------------------------------------------------------------------------

constexpr std::int16_t kPercent = 57;  // HART unit code

void post_edit_linearisation_mode(const Invocation& in) {
  MethodFrame f(in, kUnusedStatusFrame);
  IMethodContext& ctx = f.ctx();
  std::int16_t mode = ctx.ivar_value(kLinearisationMode);
  std::int16_t unit = 0;
  if (mode == 0) {
    unit = ctx.ivar_value("pressure_unit_edit");
  } else if (mode == 1 || (mode >= 240 && mode <= 243)) {
    unit = kPercent;
  }
  ctx.iassign("lin_units_edit", unit);
  ctx.save_values();
}

// While the mode is linear and no unit has been read from the device, editing one unit
// sets the other to the same code.
struct UnitCopyRow {
  std::string_view name;
  const char* from;
  const char* to;
};

constexpr UnitCopyRow kUnitCopyRows[] = {
    {"post_edit_pressure_unit_edit", "pressure_unit_edit", "lin_units_edit"},
    {"post_edit_lin_units_edit", "lin_units_edit", "pressure_unit_edit"},
};

void CopyUnit(const Invocation& in, const UnitCopyRow& row) {
  MethodFrame f(in, kUnusedStatusFrame);
  IMethodContext& ctx = f.ctx();
  std::int16_t mode = ctx.ivar_value(kLinearisationMode);
  std::int16_t synced = ctx.ivar_value(kSyncUnits);
  if (mode != 0 || synced != 0) return;
  ctx.iassign(row.to, ctx.ivar_value(row.from));
  ctx.save_values();
}

// A unit read from the device ends the copying.
void MarkUnitsRead(const Invocation& in) {
  MethodFrame f(in, kPlainFrame);
  f.ctx().iassign(kSyncUnits, 1);
}

// ---- Values kept from before an edit --------------------------------------------------

struct BackupRow {
  std::string_view name;
  const char* backup;
  const char* variable;
};

constexpr BackupRow kBackupRows[] = {
    {"preedit_security_locking", "security_locking_BACKUP", "security_locking"},
    {"pre_edit_display_at_04_OFFLINE", "display_at_04_BACKUP", "display_at_04_OFFLINE"},
};

void KeepBackup(const Invocation& in, const BackupRow& row) {
  MethodFrame f(in, kPlainFrame);
  f.ctx().vassign(row.backup, row.variable);
  f.ctx().save_values();
}

constexpr std::int32_t kWriteProtectMode = 9999;

// 9999 stands for write protect mode; an entry of it is undone.
void postedit_security_locking(const Invocation& in) {
  MethodFrame f(in, kPlainFrame);
  IMethodContext& ctx = f.ctx();
  if (ctx.lvar_value("security_locking") == kWriteProtectMode) {
    ctx.vassign("security_locking", "security_locking_BACKUP");
  }
  ctx.save_values();
}

// The display value at 20 mA moves with the one at 4 mA, so the shown span stays.
void post_edit_display_at_04_OFFLINE(const Invocation& in) {
  MethodFrame f(in, kPlainFrame);
  IMethodContext& ctx = f.ctx();
  double before = ctx.FloatValue("display_at_04_BACKUP");
  double top = ctx.FloatValue("display_at_20");
  double now = ctx.FloatValue("display_at_04_OFFLINE");
  ctx.fassign("display_at_20", static_cast<float>((now - before) + top));
  ctx.save_values();
}

void postread_instr_and_softw_no(const Invocation& in) {
  MethodFrame f(in, kPlainFrame);
  DeriveSoftwareVersion(f.ctx());
}

// ---- Linearisation table markers ------------------------------------------------------

struct MarkerRow {
  std::string_view name;
  const char* marker;
};

constexpr MarkerRow kMarkerRows[] = {
#define GNX_METHOD(name)
#define GNX_LIN_TABLE_METHOD(n) {"lin_table_" #n "_changed", "lin_table_" #n "_status_changed"},
#include "module/methods/methods.def"
};
static_assert(std::size(kMarkerRows) == 21);

// The point's level or volume was edited; nothing ever sets the marker back.
void MarkPointChanged(const Invocation& in, const MarkerRow& row) {
  MethodFrame f(in, kPlainFrame);
  f.ctx().iassign(row.marker, 1);
}

constexpr BodyRow kActionBodies[] = {
    {"post_edit_linearisation_mode", post_edit_linearisation_mode},
    {"post_read_pressure_unit_edit", MarkUnitsRead},
    {"post_read_lin_units_edit", MarkUnitsRead},
    {"postedit_security_locking", postedit_security_locking},
    {"post_edit_display_at_04_OFFLINE", post_edit_display_at_04_OFFLINE},
    {"postread_instr_and_softw_no", postread_instr_and_softw_no},
};

}  // namespace

void DeriveSoftwareVersion(IMethodContext& ctx) {
  constexpr const char* kNumber = "instr_and_softw_no";
  constexpr const char* kVersion = "instr_and_softw_no_ENUM";
  if (ctx.lvar_value(kNumber) < kSoftware71) {
    ctx.iassign(kVersion, kSoftware70);
  } else if (ctx.lvar_value(kNumber) < kSoftware72) {
    ctx.iassign(kVersion, kSoftware71);
  } else {
    ctx.iassign(kVersion, kSoftware72);
  }
  ctx.save_values();
}

bool RunActionBody(const Invocation& in) {
  if (const auto* copy = FindByName<UnitCopyRow>(kUnitCopyRows, in.Name)) {
    CopyUnit(in, *copy);
  } else if (const auto* backup = FindByName<BackupRow>(kBackupRows, in.Name)) {
    KeepBackup(in, *backup);
  } else if (const auto* marker = FindByName<MarkerRow>(kMarkerRows, in.Name)) {
    MarkPointChanged(in, *marker);
  } else if (const auto* body = FindByName<BodyRow>(kActionBodies, in.Name)) {
    body->run(in);
  } else {
    return false;
  }
  return true;
}

}  // namespace gnx::module
