/*
 * Sets up the frame a method body runs in and wraps the host builtins that body calls. The
 * constructor creates the optional status and text buffers and the method context, then applies
 * the shape's status-handling settings in order. Each builtin wrapper calls the context and then
 * CheckAbort. The prompt wrappers first give the context a fresh keyed collection that points at
 * the frame's own locals. If the context reports an abort request while this invocation is not
 * itself an abort, every abort method is dispatched and BodyEnded is thrown, so the body stops at
 * that call.
 */
#include "module/methods/method_frame.h"

#include "module/frame/catalogues.h"
#include "module/frame/host_calls.h"

namespace gnx::module {
namespace {

// Length given to the status buffer; CheckResponse reads only its byte 0.
constexpr std::int32_t kStatusLength = 3;
// Length of disp_string1, and the value slen1 gets when the shape asks for the text buffer.
constexpr std::int32_t kTextLength = 60;

// Maps each local to the key it is stored under in the collection that HandLocals builds.
const char* KeyOf(Local local) {
  switch (local) {
    case Local::rc:
      return "rc";
    case Local::varid:
      return "varid";
    case Local::status:
      return "status";
    case Local::fval:
      return "fval";
    case Local::disp_string1:
      return "disp_string1";
    case Local::slen1:
      return "slen1";
  }
  return "";
}

// The factory's buffer goes through Require, naming the method, before its length is set.
std::shared_ptr<ICharBuffer> NewBuffer(const Invocation& in, std::int32_t length) {
  std::shared_ptr<ICharBuffer> buffer = in.ComponentModel.Factory().NewCharBuffer();
  Require(buffer, "character buffer for", in.Name).SetLength(length);
  return buffer;
}

}  // namespace

// in_ and shape_ are references, so the Invocation and the FrameShape must outlive the frame.
MethodFrame::MethodFrame(const Invocation& in, const FrameShape& shape) : in_(in), shape_(shape) {
  if (shape.status_buffer) status_ = NewBuffer(in, kStatusLength);
  if (shape.text_buffer) disp_string1_ = NewBuffer(in, kTextLength);
  ctx_ = in.ComponentModel.CreateMethodContext(in.Obj, in.Name);
  Require(ctx_, "method context for", in.Name);
  second_interface_ = ctx_->SecondInterface();
  // Without a text buffer, slen1 keeps its initial 0.
  if (shape.text_buffer) slen1 = kTextLength;
  // Settings are applied in the shape's order, and a repeated setting is applied again.
  for (StatusSetting setting : shape.settings) {
    switch (setting) {
      case StatusSetting::B:
        ctx_->StatusHandlingB(0);
        break;
      case StatusSetting::D:
        ctx_->StatusHandlingD(0);
        break;
      case StatusSetting::A:
        ctx_->StatusHandlingA(255, 0);
        break;
      case StatusSetting::C:
        ctx_->StatusHandlingC(255, 0);
        break;
    }
  }
}

ICharBuffer& MethodFrame::status() { return *status_; }
ICharBuffer& MethodFrame::disp_string1() { return *disp_string1_; }

// An abort method runs with InAbort true and so never starts the runner itself.
void MethodFrame::CheckAbort() {
  // With InAbort 0, the mask ~0 has every bit set, so pending equals AbortRequested() and any
  // nonzero request starts the runner.
  auto pending = static_cast<Flag>(ctx_->AbortRequested() & static_cast<Flag>(~in_.InAbort));
  if (pending != 0) RunAbortMethods();
}

// Fetches each abort method's item from the item table, calls its Method, and dispatches its body
// with in_abort set. The nested frame therefore skips CheckAbort's runner. A second pass looks
// each reference up in the kernel. The function always ends by throwing BodyEnded.
void MethodFrame::RunAbortMethods() {
  for (const ItemRefPtr& ref : ctx_->AbortMethods()) {
    Require(ref, "reference in the abort list of", in_.Name);
    std::shared_ptr<IItemTable> table = in_.ComponentModel.Items();
    ItemInstancePtr item = Require(table, "item table for", in_.Name).Item(ref);
    if (!item) Require(item, "abort method", ref->Name());
    item->Method();
    std::string name = ref->Name();
    // DispatchMethodBody takes the flag by non-const reference, so it needs a local variable.
    Flag in_abort = kTrue;
    DispatchMethodBody(in_.Kernel, in_.ComponentModel, name, in_.Obj, in_abort);
  }
  for (const ItemRefPtr& ref : ctx_->AbortMethods()) in_.Kernel.LookupMethod(ref);
  throw BodyEnded{};
}

// Builds a new collection on every call, with keys in shape_.locals order. Entries are addresses
// of the frame's members, so host edits land in rc, varid, fval and slen1 directly. A buffer the
// shape did not request is entered as a null pointer.
void MethodFrame::HandLocals() {
  auto locals = std::make_shared<KeyedCollection>();
  for (Local local : shape_.locals) {
    KeyedCollection::Entry entry;
    switch (local) {
      case Local::rc:
        entry = &rc;
        break;
      case Local::varid:
        entry = std::span<std::int32_t>(varid);
        break;
      case Local::status:
        entry = status_.get();
        break;
      case Local::fval:
        entry = &fval;
        break;
      case Local::disp_string1:
        entry = disp_string1_.get();
        break;
      case Local::slen1:
        entry = &slen1;
        break;
    }
    locals->Add(KeyOf(local), entry);
  }
  ctx_->SetLocals(locals);
}

// at() throws std::out_of_range for a slot of 3 or more.
void MethodFrame::SetVarId(std::size_t slot, const std::string& variable) {
  varid.at(slot) = ctx_->VarId(variable);
  CheckAbort();
}

void MethodFrame::Send(std::int32_t command) {
  // status() dereferences status_, so Send needs a shape with status_buffer set.
  ctx_->send(command, status());
  CheckAbort();
}

void MethodFrame::SendCommandTrans(std::int32_t command, std::int32_t transaction) {
  ctx_->send_command_trans(command, transaction);
  CheckAbort();
}

void MethodFrame::ReadParameter(std::int16_t number) {
  // The parameter number is assigned before the send so the command sees it.
  ctx_->iassign(kParameterIndex, number);
  Send(kReadParameterCommand);
}

void MethodFrame::WriteParameter(std::int16_t number) {
  ctx_->iassign(kParameterIndex, number);
  Send(kWriteParameterCommand);
}

bool MethodFrame::CheckResponse(std::int32_t command) {
  // A code of 0 returns false with no display and no abort check. A code of 5 calls
  // display_response_status(command, 5), then CheckAbort, and returns true.
  std::uint8_t code = ResponseCode();
  if (code == 0) return false;
  ShowResponse(command, code);
  return true;
}

void MethodFrame::ShowResponse(std::int32_t command, std::uint8_t code) {
  ctx_->display_response_status(command, code);
  CheckAbort();
}

void MethodFrame::Acknowledge() {
  HandLocals();
  // Shows the text held in disp_string1, so the shape must request the text buffer.
  ctx_->acknowledge(disp_string1().Text(), {});
  CheckAbort();
}

void MethodFrame::DelayFor(std::int32_t seconds, const std::string& prompt, Ids ids) {
  HandLocals();
  ctx_->delayfor(seconds, prompt, ids);
  CheckAbort();
}

void MethodFrame::GetDevVarValue(const std::string& prompt, const std::string& variable) {
  HandLocals();
  ctx_->get_dev_var_value(prompt, {}, variable);
  CheckAbort();
}

void MethodFrame::SelectFromList(const std::string& prompt, Ids ids, const std::string& options) {
  HandLocals();
  // The host's selection result replaces rc.
  rc = ctx_->select_from_list(prompt, ids, options);
  CheckAbort();
}

void MethodFrame::GetLocalVarValue(const std::string& prompt) {
  HandLocals();
  // The host edits fval through the reference it is given, and its result code replaces rc.
  rc = ctx_->get_local_var_value(prompt, varid, fval);
  CheckAbort();
}

}  // namespace gnx::module
