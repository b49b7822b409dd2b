// The frame every method body runs in: the locals a body declares, the prologue, the
// builtins that are followed by the abort check, the response-code check and the abort
// runner. Bodies are straight code over one MethodFrame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gnx/host.h"
#include "module/arrays/parameters.h"
#include "module/commands/catalogue.h"

namespace gnx::module {

// The five arguments of ExecuteMethodBody, handed to every body.
struct Invocation {
  IKernel& Kernel;
  IComponentModel& ComponentModel;
  const std::string& Name;
  HostObjectPtr& Obj;
  Flag& InAbort;
};

// Thrown by the frame once the abort runner is done: the body ends at once. Only the body
// dispatch catches it; host failures pass through untouched.
struct BodyEnded {};

// Keys of the method locals collection.
enum class Local : std::uint8_t { rc, varid, status, fval, disp_string1, slen1 };

// The status-handling settings a body makes right after creating its context.
enum class StatusSetting : std::uint8_t {
  B,  // StatusHandlingB(0)
  D,  // StatusHandlingD(0)
  A,  // StatusHandlingA(255, 0)
  C,  // StatusHandlingC(255, 0)
};

// What a body declares: its buffers, the keys of its locals collection in order, and its
// status-handling settings in order.
struct FrameShape {
  bool status_buffer = false;
  bool text_buffer = false;  // disp_string1, with slen1 = 60
  std::span<const Local> locals = {};
  std::span<const StatusSetting> settings = {};
};

using commands::CommandNumber;

inline constexpr std::int32_t kReadParameterCommand = CommandNumber("read_unit_parameter");
inline constexpr std::int32_t kWriteParameterCommand = CommandNumber("write_unit_parameter");

class MethodFrame {
 public:
  using Ids = IMethodContext::Ids;

  // The prologue: buffers, context (and its second interface), slen1, settings.
  MethodFrame(const Invocation& in, const FrameShape& shape);
  MethodFrame(const MethodFrame&) = delete;
  MethodFrame& operator=(const MethodFrame&) = delete;

  // The context, for builtins that neither wait nor talk to the device.
  IMethodContext& ctx() { return *ctx_; }

  // Builtins followed by the abort check.
  void SetVarId(std::size_t slot, const std::string& variable);  // varid[slot] = VarId(variable)
  void Send(std::int32_t command);
  void SendCommandTrans(std::int32_t command, std::int32_t transaction);
  // Parameter access: iassign(variable_array_index, number), then send read_unit_parameter
  // or write_unit_parameter.
  void ReadParameter(std::int16_t number);
  void WriteParameter(std::int16_t number);

  // The response-code check for `command`: true when byte 0 of the status buffer was not
  // zero and has been shown.
  bool CheckResponse(std::int32_t command);
  std::uint8_t ResponseCode() { return status().ByteAt(0); }
  // display_response_status(command, code) and the abort check.
  void ShowResponse(std::int32_t command, std::uint8_t code);

  // Prompts: a fresh locals collection to SetLocals, the prompt, the abort check.
  void Acknowledge();  // shows the text of disp_string1
  void DelayFor(std::int32_t seconds, const std::string& prompt, Ids ids);
  void GetDevVarValue(const std::string& prompt, const std::string& variable);
  void SelectFromList(const std::string& prompt, Ids ids, const std::string& options);  // into rc
  void GetLocalVarValue(const std::string& prompt);  // edits fval with varid, into rc

  ICharBuffer& status();
  ICharBuffer& disp_string1();
  Ids ids() const { return varid; }

  // The method locals; the collection handed to SetLocals refers to these very objects.
  std::int32_t rc = 0;
  std::array<std::int32_t, 3> varid{};
  float fval = 0;
  std::int32_t slen1 = 0;

 private:
  void CheckAbort();
  [[noreturn]] void RunAbortMethods();
  void HandLocals();

  const Invocation& in_;
  const FrameShape& shape_;
  std::shared_ptr<ICharBuffer> status_;
  std::shared_ptr<ICharBuffer> disp_string1_;
  MethodContextPtr ctx_;
  HostObjectPtr second_interface_;  // obtained, never used
};

}  // namespace gnx::module
