// A recording method context for tests of method bodies.
//
// Every context of one test shares a MethodScript: one log line per builtin call (in the
// order the bodies make them, nested abort methods included), answers from scripted queues,
// current values in the reference host's value store, and an abort request that starts
// after the k-th call. Each context also checks what the host relies on in the locals it
// is handed (they must be the body's live objects) and notes every violation in `problems`.
//
//   MethodScript script(host);
//   InstallRecordingContexts(host, script);
//   script.selections = {1, 0};
//   script.AbortAfter("select_from_list", 3);
#pragma once

#include <charconv>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "gnx/host.h"
#include "platform/reference/host.h"
#include "testing/module_fixture.h"

namespace gnx::testing {

using Lines = std::vector<std::string>;

// Lines strung together, for expected sequences built from named steps.
inline Lines Cat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline std::string Q(const std::string& text) { return "\"" + text + "\""; }

inline const std::string kNoAbort = "AbortRequested -> 0";
inline const std::string kAbortNow = "AbortRequested -> -1";

// One answer of get_local_var_value: the result, and the value the user leaves in the field
// (unchanged when none).
struct Entry {
  std::int32_t rc = 0;
  std::optional<float> value;
};

struct MethodScript {
  explicit MethodScript(ref::Host& host) : host(&host) {}

  ref::Host* host;
  std::deque<std::int32_t> selections;  // select_from_list; 0 once empty
  std::deque<Entry> entries;            // get_local_var_value; {0, unchanged} once empty
  std::deque<std::uint8_t> codes;       // response code of each send; 0 once empty
  Lines seed_abort_methods;             // the abort list the first context starts with

  // AbortRequested answers -1 from the moment the `count`-th call of `builtin` (any builtin
  // but AbortRequested when empty) has been made.
  void AbortAfter(std::string builtin, int count) {
    abort_on = std::move(builtin);
    abort_at = count;
  }
  // The `count`-th call of `builtin` fails as a host operation does.
  void FailAt(std::string builtin, int count) {
    fail_on = std::move(builtin);
    fail_at = count;
  }

  Lines log;
  Lines problems;
  std::vector<const IHostObject*> objs;  // the Obj each context was created for

  // ---- used by the contexts ----
  void Record(const std::string& builtin, const std::string& line) {
    if (builtin != "AbortRequested") {
      int n = ++calls[builtin];
      ++calls[""];
      if (abort_at > 0 && !abort_requested && calls[abort_on] >= abort_at) abort_requested = true;
      if (builtin == fail_on && n == fail_at) {
        log.push_back(line + " !! fails");
        throw Error(kErrFail, "MethodContext." + builtin, "scripted failure");
      }
    }
    log.push_back(line);
    if (host->trace().recording()) host->trace().Add("MethodContext." + line);
  }
  std::int16_t IdOf(const std::string& variable) {
    auto it = ids.find(variable);
    if (it != ids.end()) return it->second;
    auto id = static_cast<std::int16_t>(ids.size() + 1);
    ids.emplace(variable, id);
    names.emplace(id, variable);
    return id;
  }
  std::string NameOf(std::int32_t id) const {
    if (id == 0) return "0";
    auto it = names.find(id);
    return it == names.end() ? std::to_string(id) : it->second;
  }

  std::string abort_on;
  int abort_at = 0;
  bool abort_requested = false;
  std::string fail_on;
  int fail_at = 0;
  std::map<std::string, int> calls;
  std::map<std::string, std::int16_t> ids;
  std::map<std::int32_t, std::string> names;
  int contexts = 0;
};

class RecordingContext final : public IMethodContext {
 public:
  RecordingContext(MethodScript& script, std::string method) : s_(script), method_(std::move(method)) {
    if (s_.contexts++ == 0) abort_list_ = s_.seed_abort_methods;
  }

  Flag AbortRequested() override {
    Flag f = s_.abort_requested ? kTrue : kFalse;
    s_.Record("AbortRequested", "AbortRequested -> " + std::to_string(f));
    return f;
  }
  std::vector<ItemRefPtr> AbortMethods() override {
    std::string line = "AbortMethods -> [";
    std::vector<ItemRefPtr> refs;
    for (const std::string& name : abort_list_) {
      line += (refs.empty() ? "" : ", ") + name;
      refs.push_back(std::make_shared<ref::ItemRef>(s_.host->env(), name, kMethodItem));
    }
    Call("AbortMethods", line + "]");
    return refs;
  }
  void StatusHandlingA(std::int32_t mask, std::int32_t action) override {
    Call("StatusHandlingA", "StatusHandlingA(" + std::to_string(mask) + ", " + std::to_string(action) + ")");
  }
  void StatusHandlingB(std::int32_t action) override {
    Call("StatusHandlingB", "StatusHandlingB(" + std::to_string(action) + ")");
  }
  void StatusHandlingC(std::int32_t mask, std::int32_t action) override {
    Call("StatusHandlingC", "StatusHandlingC(" + std::to_string(mask) + ", " + std::to_string(action) + ")");
  }
  void StatusHandlingD(std::int32_t action) override {
    Call("StatusHandlingD", "StatusHandlingD(" + std::to_string(action) + ")");
  }
  void acknowledge(const std::string& prompt, Ids ids) override {
    Prompted("acknowledge", ids);
    if (auto* text = Local<ICharBuffer*>("disp_string1"); text && Bytes(**text) != prompt) {
      Problem("acknowledge shows something else than disp_string1");
    }
    if (auto* slen = Local<std::int32_t*>("slen1"); slen && **slen != 60) Problem("slen1 is not 60");
    Call("acknowledge", "acknowledge(" + Q(prompt) + ", " + IdList(ids) + ")");
  }
  void add_abort_method(const std::string& method) override {
    Call("add_abort_method", "add_abort_method(" + method + ")");
    abort_list_.push_back(method);
  }
  void assign_float(const std::string& variable, float value) override {
    Call("assign_float", "assign_float(" + variable + ", " + Num(value) + ")");
    s_.host->values().Set(variable, static_cast<double>(value));
  }
  void assign_int(const std::string& variable, std::int32_t value) override {
    Call("assign_int", "assign_int(" + variable + ", " + std::to_string(value) + ")");
    s_.host->values().Set(variable, value);
  }
  void delayfor(std::int32_t seconds, const std::string& prompt, Ids ids) override {
    Prompted("delayfor", ids);
    Call("delayfor", "delayfor(" + std::to_string(seconds) + ", " + Q(prompt) + ", " + IdList(ids) + ")");
  }
  void display_response_status(std::int32_t command, std::int32_t code) override {
    Call("display_response_status",
         "display_response_status(" + std::to_string(command) + ", " + std::to_string(code) + ")");
  }
  void fassign(const std::string& variable, float value) override {
    Call("fassign", "fassign(" + variable + ", " + Num(value) + ")");
    s_.host->values().Set(variable, static_cast<double>(value));
  }
  double fvar_value(const std::string& variable) override {
    double v = Get(variable).AsDouble();
    Call("fvar_value", "fvar_value(" + variable + ") -> " + Num(v));
    return v;
  }
  double FloatValue(const std::string& variable) override {
    double v = Get(variable).AsDouble();
    Call("FloatValue", "FloatValue(" + variable + ") -> " + Num(v));
    return v;
  }
  void get_dev_var_value(const std::string& prompt, Ids ids, const std::string& variable) override {
    Prompted("get_dev_var_value", ids);
    Call("get_dev_var_value", "get_dev_var_value(" + Q(prompt) + ", " + IdList(ids) + ", " + variable + ")");
  }
  std::int32_t get_local_var_value(const std::string& prompt, Ids ids, float& value) override {
    Prompted("get_local_var_value", ids);
    if (auto* fval = Local<float*>("fval"); fval && *fval != &value) Problem("fval is not the edited local");
    Entry answer;
    if (!s_.entries.empty()) {
      answer = s_.entries.front();
      s_.entries.pop_front();
    }
    Call("get_local_var_value", "get_local_var_value(" + Q(prompt) + ", " + IdList(ids) + ", " + Num(value) + ") -> " +
                                    std::to_string(answer.rc));
    if (answer.value) value = *answer.value;
    return answer.rc;
  }
  void iassign(const std::string& variable, std::int16_t value) override {
    Call("iassign", "iassign(" + variable + ", " + std::to_string(value) + ")");
    s_.host->values().Set(variable, value);
  }
  std::int16_t ivar_value(const std::string& variable) override {
    auto v = static_cast<std::int16_t>(Get(variable).AsLong());
    Call("ivar_value", "ivar_value(" + variable + ") -> " + std::to_string(v));
    return v;
  }
  void lassign(const std::string& variable, std::int32_t value) override {
    Call("lassign", "lassign(" + variable + ", " + std::to_string(value) + ")");
    s_.host->values().Set(variable, value);
  }
  std::int32_t lvar_value(const std::string& variable) override {
    std::int32_t v = Get(variable).AsLong();
    Call("lvar_value", "lvar_value(" + variable + ") -> " + std::to_string(v));
    return v;
  }
  void remove_abort_method(const std::string& method) override {
    Call("remove_abort_method", "remove_abort_method(" + method + ")");
    for (auto it = abort_list_.begin(); it != abort_list_.end(); ++it) {
      if (*it == method) {
        abort_list_.erase(it);
        break;
      }
    }
  }
  void save_values() override { Call("save_values", "save_values"); }
  std::int32_t select_from_list(const std::string& prompt, Ids ids, const std::string& options) override {
    Prompted("select_from_list", ids);
    std::int32_t answer = 0;
    if (!s_.selections.empty()) {
      answer = s_.selections.front();
      s_.selections.pop_front();
    }
    Call("select_from_list",
         "select_from_list(" + Q(prompt) + ", " + IdList(ids) + ", " + Q(options) + ") -> " + std::to_string(answer));
    return answer;
  }
  void send(std::int32_t command, ICharBuffer& status) override {
    if (auto* buffer = dynamic_cast<ref::CharBuffer*>(&status); buffer && buffer->bytes.size() != 3) {
      Problem("send with a status buffer of length " + std::to_string(buffer->bytes.size()));
    }
    if (auto* local = Local<ICharBuffer*>("status"); local && *local != &status) {
      Problem("the status local is not the buffer sent");
    }
    std::uint8_t code = 0;
    if (!s_.codes.empty()) {
      code = s_.codes.front();
      s_.codes.pop_front();
    }
    Call("send", "send(" + std::to_string(command) + ") -> " + std::to_string(code));
    status.SetByteAt(0, code);
  }
  void send_command_trans(std::int32_t command, std::int32_t transaction) override {
    Call("send_command_trans",
         "send_command_trans(" + std::to_string(command) + ", " + std::to_string(transaction) + ")");
  }
  std::int16_t VarId(const std::string& variable) override {
    Call("VarId", "VarId(" + variable + ")");
    return s_.IdOf(variable);
  }
  void vassign(const std::string& target, const std::string& source) override {
    Call("vassign", "vassign(" + target + ", " + source + ")");
    s_.host->values().Set(target, Get(source));
  }
  // Answers the default segment of the text.
  std::string DictionaryText(const std::string& text) override {
    Call("DictionaryText", "DictionaryText(" + Q(text) + ")");
    return text.substr(0, text.find('|'));
  }
  void SetLocals(const KeyedCollectionPtr& locals) override {
    std::string keys;
    for (const auto& [key, entry] : locals->entries()) {
      keys += (keys.empty() ? "" : ", ") + key;
      const void* address = Address(entry);
      auto [it, fresh] = addresses_.emplace(key, address);
      if (!fresh && it->second != address) Problem("local '" + key + "' moved between SetLocals calls");
    }
    if (locals_ && locals_ == locals) Problem("the same locals collection was handed twice");
    locals_ = locals;
    Call("SetLocals", "SetLocals(" + keys + ")");
  }
  HostObjectPtr SecondInterface() override {
    Call("SecondInterface", "SecondInterface");
    return nullptr;
  }

  const KeyedCollectionPtr& last_locals() const { return locals_; }

 private:
  void Call(const std::string& builtin, const std::string& line) {
    s_.Record(builtin, line);
    last_ = builtin;
  }
  void Problem(const std::string& what) { s_.problems.push_back(method_ + ": " + what); }

  // A prompt must follow SetLocals directly, and ids other than the empty ones must be the
  // varid local itself.
  void Prompted(const std::string& builtin, Ids ids) {
    if (last_ != "SetLocals") Problem(builtin + " without SetLocals right before it");
    if (ids.empty()) return;
    auto* varid = Local<std::span<std::int32_t>>("varid");
    if (!varid || varid->data() != ids.data() || varid->size() != 3) Problem(builtin + " ids are not the varid local");
  }

  template <class T>
  const T* Local(const std::string& key) const {
    if (!locals_) return nullptr;
    for (const auto& [k, entry] : locals_->entries()) {
      if (k == key) return std::get_if<T>(&entry);
    }
    return nullptr;
  }
  static const void* Address(const KeyedCollection::Entry& entry) {
    if (auto* p = std::get_if<std::int32_t*>(&entry)) return *p;
    if (auto* p = std::get_if<float*>(&entry)) return *p;
    if (auto* p = std::get_if<std::span<std::int32_t>>(&entry)) return p->data();
    if (auto* p = std::get_if<ICharBuffer*>(&entry)) return *p;
    return nullptr;
  }
  static std::string Bytes(const ICharBuffer& buffer) {
    const auto* b = dynamic_cast<const ref::CharBuffer*>(&buffer);
    return b ? b->bytes.substr(0, b->bytes.find('\0')) : std::string();
  }
  Value Get(const std::string& variable) const { return s_.host->values().Get(variable); }
  std::string IdList(Ids ids) const {
    std::string text = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + s_.NameOf(ids[i]);
    return text + "}";
  }
  template <class N>
  static std::string Num(N v) {
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc() ? end : buf);
  }

  MethodScript& s_;
  std::string method_;
  Lines abort_list_;
  KeyedCollectionPtr locals_;
  std::map<std::string, const void*> addresses_;
  std::string last_;
};

// Every method context the host creates from now on records into `script`; the method
// items are registered where the module has not registered them itself, so the abort
// runner finds them in the item table.
inline void InstallRecordingContexts(ref::Host& host, MethodScript& script, std::span<const char* const> methods) {
  host.model().method_contexts = [&script](const HostObjectPtr& obj, const std::string& name) -> MethodContextPtr {
    script.objs.push_back(obj.get());
    script.log.push_back("CreateMethodContext(" + name + ")");
    return std::make_shared<RecordingContext>(script, name);
  };
  for (const char* name : methods) {
    if (host.items().Find(name, kMethodItem)) continue;
    auto def = std::make_shared<ref::MethodDef>(host.env());
    def->ref = std::make_shared<ref::ItemRef>(host.env(), name, kMethodItem);
    host.items().items.push_back(std::make_shared<ref::ItemInstance>(host.env(), def->ref, def));
  }
}

// The 55 method names in catalogue order.
inline constexpr const char* kMethodNames[] = {
#define GNX_METHOD(name) #name,
#include "module/methods/methods.def"
};

// The module with a reference host whose method contexts record into script_.
class MethodBodyTest : public ModuleTest {
 protected:
  MethodBodyTest() : script_(host()), obj_(std::make_shared<ref::MethodDef>(host().env())) {
    InstallRecordingContexts(host(), script_, kMethodNames);
  }

  // ExecuteMethodBody through the module's own entry point.
  void Run(const std::string& name, Flag in_abort = kFalse) {
    HostObjectPtr obj = obj_;
    Flag flag = in_abort;
    dm().ExecuteMethodBody(host().kernel(), host().model(), name, obj, flag);
  }
  Value value(const std::string& name) { return host().values().Get(name); }
  // A new script for the next case of a table; current values stay.
  void Fresh() { script_ = MethodScript(host()); }

  MethodScript script_;
  HostObjectPtr obj_;
};

}  // namespace gnx::testing
