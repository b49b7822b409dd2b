// The reference host's MethodContext: the builtins of one method invocation.
//
// Reads give a value's numeric meaning (empty counts as 0); ivar_value keeps the low 16
// bits of the integer, lvar_value saturates to 32 bits. iassign stores a 16-bit value,
// lassign and assign_int a 32-bit one, fassign and assign_float a double (the single
// widened), vassign the source's value as it is. A variable the item table does not hold
// fails the builtin with a gnx::Error naming it; so does a command the module does not
// describe, a transaction the command lacks, a reply naming an unknown variable and an
// abort method that is not a method of the device.
//
// Every builtin also leaves one line in the host's trace ("MethodContext.iassign(...)")
// and one event in the transcript, if there is one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gnx/host.h"
#include "platform/methods/services.h"
#include "platform/methods/transcript.h"
#include "platform/reference/records.h"

namespace gnx::methods {

class MethodContext final : public IMethodContext, public ref::Record {
 public:
  MethodContext(MethodServices& services, HostObjectPtr obj, std::string method);
  ~MethodContext() override;

  Flag AbortRequested() override;
  std::vector<ItemRefPtr> AbortMethods() override;
  void StatusHandlingA(std::int32_t mask, std::int32_t action) override;
  void StatusHandlingB(std::int32_t action) override;
  void StatusHandlingC(std::int32_t mask, std::int32_t action) override;
  void StatusHandlingD(std::int32_t action) override;
  void acknowledge(const std::string& prompt, Ids ids) override;
  void add_abort_method(const std::string& method) override;
  void assign_float(const std::string& variable, float value) override;
  void assign_int(const std::string& variable, std::int32_t value) override;
  void delayfor(std::int32_t seconds, const std::string& prompt, Ids ids) override;
  void display_response_status(std::int32_t command, std::int32_t code) override;
  void fassign(const std::string& variable, float value) override;
  double fvar_value(const std::string& variable) override;
  double FloatValue(const std::string& variable) override;
  void get_dev_var_value(const std::string& prompt, Ids ids, const std::string& variable) override;
  std::int32_t get_local_var_value(const std::string& prompt, Ids ids, float& value) override;
  void iassign(const std::string& variable, std::int16_t value) override;
  std::int16_t ivar_value(const std::string& variable) override;
  void lassign(const std::string& variable, std::int32_t value) override;
  std::int32_t lvar_value(const std::string& variable) override;
  void remove_abort_method(const std::string& method) override;
  void save_values() override;
  std::int32_t select_from_list(const std::string& prompt, Ids ids, const std::string& options) override;
  void send(std::int32_t command, ICharBuffer& status) override;
  void send_command_trans(std::int32_t command, std::int32_t transaction) override;
  std::int16_t VarId(const std::string& variable) override;
  void vassign(const std::string& target, const std::string& source) override;
  std::string DictionaryText(const std::string& text) override;
  void SetLocals(const KeyedCollectionPtr& locals) override;
  HostObjectPtr SecondInterface() override;

  // Ends the invocation: puts back what was assigned and not saved. Later calls do nothing.
  void End();

  // Host side, for inspection.
  const std::string& method() const { return method_; }
  const HostObjectPtr& obj() const { return obj_; }
  bool ended() const { return ended_; }
  bool saved() const { return saved_; }
  const KeyedCollectionPtr& locals() const { return locals_; }
  // Variables assigned and not yet saved, in the order first assigned.
  std::vector<std::string> Unsaved() const;
  // The status-handling settings in the order made: "A(255,0)", "B(0)", ...
  const std::vector<std::string>& status_handling() const { return status_handling_; }
  // The abort methods registered and not removed, in order (no trace line, no transcript).
  std::vector<std::string> AbortMethodNames() const;
  // The module has asked for the abort list (AbortMethods): it runs the abort methods itself.
  bool abort_methods_asked() const { return abort_methods_asked_; }
  // A variable now belongs to the device or to another method: never put it back.
  void ForgetPrior(const std::string& variable);
  // The prompt as the user sees it: the user's language, %{n} filled in.
  std::string ShownText(const std::string& prompt, Ids ids);

 private:
  using Json = nlohmann::ordered_json;
  template <class F>
  auto Builtin(const char* op, Json args, F&& body);
  void Emit(const char* op, Json args, const Json* result, const std::string* error);
  std::string Language() const;
  void Require(const std::string& variable, const char* op) const;
  Value Read(const std::string& variable, const char* op);
  void Assign(const std::string& variable, Value value);
  Prompt MakePrompt(const std::string& prompt, Ids ids);
  Json IdsJson(Ids ids) const;
  Json LocalsJson() const;
  std::string ShowId(std::int32_t id);
  void Transact(const char* op, std::int32_t command, std::optional<std::int32_t> transaction, ICharBuffer* status);
  VariableView ViewOf(const std::string& variable);
  Value ForVariable(const std::string& variable, const Value& entered, const char* op);

  // The services, or null once they are gone.
  MethodServices* Services() const {
    auto services = services_.lock();
    return services ? *services : nullptr;
  }

  std::weak_ptr<MethodServices*> services_;
  HostObjectPtr obj_;
  std::string method_;
  Masker masker_;
  bool ended_ = false;
  bool saved_ = false;
  std::vector<std::pair<std::string, Value>> priors_;  // first assignment of each variable
  std::vector<ItemRefPtr> abort_methods_;
  bool abort_methods_asked_ = false;
  KeyedCollectionPtr locals_;
  std::vector<std::string> status_handling_;
  HostObjectPtr second_;

  friend class MethodServices;
};

}  // namespace gnx::methods
