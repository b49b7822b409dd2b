// The hooks the host runs around a download or upload of the whole configuration. The host
// reads __GNX__abort_process after a hook to decide whether the download goes on.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "gnx/error.h"
#include "module/frame/host_calls.h"
#include "module/methods/bodies.h"

namespace gnx::module {
namespace {

constexpr StatusSetting kTransferSettings[] = {StatusSetting::A, StatusSetting::D};
constexpr FrameShape kDeviceCheckFrame{.status_buffer = true, .settings = kTransferSettings};
constexpr FrameShape kRestoreFrame{.settings = kTransferSettings};
constexpr FrameShape kUploadFrame{};

constexpr const char* kAbortProcess = "__GNX__abort_process";
constexpr std::int16_t kContinue = 0;
constexpr std::int16_t kWriteProtected = 1;
constexpr std::int16_t kSoftwareMismatch = 2;

constexpr const char* kLocking = "security_locking";
constexpr const char* kLockingBackup = "security_locking_BACKUP";
constexpr const char* kLockingRead = "security_locking_DIAGNOSTIC";
constexpr const char* kVersion = "instr_and_softw_no_ENUM";
constexpr const char* kNumberRead = "instr_and_softw_no_DIAGNOSTIC";

constexpr std::int16_t kLockingParameter = ParameterNumber(kLocking);
constexpr std::int16_t kNumberParameter = ParameterNumber("instr_and_softw_no");
constexpr std::int16_t kPressureUnitParameter = ParameterNumber("pressure_unit_edit");
constexpr std::int32_t kReadPvSensorInfo = CommandNumber("read_pv_sensor_info");

// Numbered transactions of read_unit_parameter (Read...) and write_unit_parameter (Write...).
constexpr std::int32_t kReadIntoLockingRead = 2;
constexpr std::int32_t kReadIntoNumberRead = 3;
constexpr std::int32_t kWriteSelected = 1;
constexpr std::int32_t kWriteReplyIntoLockingRead = 2;

constexpr std::int32_t kWriteProtectMode = 9999;

// The code that opens the device's software locking comes from the setting
// GNX_RELEASE_CODE; it is never written anywhere but to the device.
std::int32_t ReleaseCode() {
  constexpr std::int32_t kDefaultReleaseCode = 839;
  const char* text = std::getenv("GNX_RELEASE_CODE");
  if (text == nullptr) return kDefaultReleaseCode;
  const char* end = text + std::strlen(text);
  std::int32_t code = 0;
  auto [stop, error] = std::from_chars(text, end, code);
  if (error != std::errc() || stop != end || stop == text) return kDefaultReleaseCode;
  return code;
}

// A 32-bit value handed to a 16-bit builtin; one that does not fit is an overflow, as the
// host's own conversions report it.
std::int16_t Narrow(std::int32_t value, const char* variable) {
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
    throw Error(kErrOverflow, std::string(kLibraryName), std::string("value of ") + variable + " does not fit 16 bits");
  }
  return static_cast<std::int16_t>(value);
}

// Refuses a write-protected device.
void init_download(const Invocation& in) {
  MethodFrame f(in, kDeviceCheckFrame);
  IMethodContext& ctx = f.ctx();
  ctx.iassign(kParameterIndex, kLockingParameter);
  f.SendCommandTrans(kReadParameterCommand, kReadIntoLockingRead);
  if (ctx.lvar_value(kLockingRead) == kWriteProtectMode) {
    ctx.iassign(kAbortProcess, kWriteProtected);
    ctx.save_values();
  }
}

// Whether a device reporting software number `d` can take a dataset of version `b`; d is
// read only where a version calls for it.
bool SoftwareMismatch(IMethodContext& ctx, std::int32_t b) {
  switch (b) {
    case kSoftware72:
      return ctx.lvar_value(kNumberRead) < kSoftware72;
    case kSoftware71:
      return ctx.lvar_value(kNumberRead) != kSoftware71;
    case kSoftware70:
      return ctx.lvar_value(kNumberRead) >= kSoftware71;
    default:
      return false;
  }
}

// Refuses a device whose software does not fit the dataset, then releases the software
// locking for the download; the locking read by __GNX__init_download is kept for
// __GNX__post_download.
void pre_download(const Invocation& in) {
  MethodFrame f(in, kDeviceCheckFrame);
  IMethodContext& ctx = f.ctx();
  std::int32_t version = ctx.lvar_value(kVersion);
  ctx.iassign(kParameterIndex, kNumberParameter);
  f.SendCommandTrans(kReadParameterCommand, kReadIntoNumberRead);
  bool mismatch = SoftwareMismatch(ctx, version);
  ctx.iassign(kVersion, Narrow(version, kVersion));
  if (mismatch) {
    ctx.iassign(kAbortProcess, kSoftwareMismatch);
    ctx.save_values();
    return;
  }
  ctx.lassign(kLockingBackup, ctx.lvar_value(kLockingRead));
  std::int32_t release = ReleaseCode();
  ctx.lassign(kLocking, release);
  ctx.lassign(kLockingRead, release);
  ctx.iassign(kParameterIndex, kLockingParameter);
  f.SendCommandTrans(kWriteParameterCommand, kWriteReplyIntoLockingRead);
  f.WriteParameter(kPressureUnitParameter);
  f.Send(kReadPvSensorInfo);
  ctx.iassign(kAbortProcess, kContinue);
  ctx.save_values();
}

// Puts the device's own locking back.
void post_download(const Invocation& in) {
  MethodFrame f(in, kRestoreFrame);
  IMethodContext& ctx = f.ctx();
  ctx.lassign(kLocking, ctx.lvar_value(kLockingBackup));
  ctx.iassign(kParameterIndex, kLockingParameter);
  f.SendCommandTrans(kWriteParameterCommand, kWriteSelected);
  ctx.save_values();
}

void post_upload(const Invocation& in) {
  MethodFrame f(in, kUploadFrame);
  DeriveSoftwareVersion(f.ctx());
}

constexpr BodyRow kTransferBodies[] = {
    {"__GNX__init_download", init_download},
    {"__GNX__post_download", post_download},
    {"__GNX__post_upload", post_upload},
    {"__GNX__pre_download", pre_download},
};

}  // namespace

bool RunTransferBody(const Invocation& in) {
  const auto* body = FindByName<BodyRow>(kTransferBodies, in.Name);
  if (body == nullptr) return false;
  body->run(in);
  return true;
}

}  // namespace gnx::module
