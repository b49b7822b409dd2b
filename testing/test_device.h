// For the method services' tests: a small data model standing in for a module, with a
// handful of variables, commands and methods whose bodies the test writes, and recording
// fakes for the user interface and the device link, on a manual clock.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gnx/plugin.h"
#include "hart/clock.h"
#include "platform/methods/method_context.h"
#include "platform/methods/services.h"
#include "platform/methods/transcript.h"
#include "platform/reference/host.h"
#include "testing/stub_data_model.h"

namespace gnx::methods::testing {

// One variable the fake module registers; ComputeVarAttrs turns it into a label and a type spec
// with type code, display format and enum values.
struct FakeVariable {
  std::string name;
  std::int32_t type = kFloat;
  std::string display_format;  // none when empty
  // Each pair is an enum value and its description text, both passed to the type spec as written.
  std::vector<std::pair<std::int32_t, std::string>> enums;
  // Set as the variable's label only when it is not empty.
  std::string label;
};

// One transaction of a command: its number, and the names of the variables laid out in order as
// request and reply fields.
struct FakeTransaction {
  std::int32_t number = 0;
  std::vector<std::string> request;
  std::vector<std::string> reply;
};

// `codes` become the command's response code list, each code with its description.
struct FakeCommand {
  std::string name;
  std::int32_t number = 0;
  std::vector<FakeTransaction> transactions;
  std::vector<std::pair<std::int32_t, std::string>> codes;
};

using Body =
    std::function<void(IKernel&, IComponentModel&, const std::string& name, HostObjectPtr& obj, Flag& in_abort)>;

// The device every test starts from.
inline std::vector<FakeVariable> StandardVariables() {
  // The transactions in StandardCommands refer to these variables by name.
  return {
      {.name = "pressure", .type = kFloat, .display_format = ".2f", .label = "Pressure|de|Druck"},
      {.name = "pressure_unit", .type = kEnumerated, .enums = {{7, "bar"}, {8, "mbar|de|Millibar"}}},
      {.name = "counter", .type = kInteger, .display_format = "4d"},
      {.name = "locking", .type = kUnsignedInteger, .display_format = "%G"},
      {.name = "locking_echo", .type = kUnsignedInteger},
      {.name = "index", .type = kInteger},
      {.name = "marker", .type = kInteger},
      {.name = "tag", .type = kPackedAscii},
  };
}

inline std::vector<FakeCommand> StandardCommands() {
  // reset_flag has no transactions and no codes; ComputeCmdAttrs still gives it its number and an
  // empty response code list.
  return {
      {.name = "read_param",
       .number = 144,
       .transactions = {{1, {"index"}, {"index", "pressure"}}, {2, {"index"}, {"index", "locking_echo"}}},
       .codes = {{0, "No specific error"}, {5, "Too few data bytes received|de|Zu wenige Datenbytes"}}},
      {.name = "write_param",
       .number = 145,
       .transactions = {{1, {"index", "locking"}, {"index", "locking"}}, {2, {"index", "locking"}, {"locking_echo"}}},
       .codes = {{7, "In write protect mode"}}},
      {.name = "reset_flag", .number = 38},
  };
}

// A StubDataModel that registers the configured variables, commands and methods and fills in their
// attributes on request; the public fields may be edited before the host initialises the module.
class FakeModule final : public gnx::testing::StubDataModel {
 public:
  FakeModule() : variables(StandardVariables()), commands(StandardCommands()) {}

  std::vector<FakeVariable> variables;
  std::vector<FakeCommand> commands;
  std::vector<std::pair<std::string, Body>> methods;  // registration and dispatch order
  std::vector<std::string> noisy;                     // items whose completion writes a diagnostic line
  // Counts the bodies ExecuteMethodBody actually ran, including abort methods run through
  // AbortCheck.
  int executions = 0;

  // Only methods added before InitMethods runs (ServicesFixture::Start) are registered, but
  // dispatch searches this list at call time.
  void AddMethod(std::string name, Body body) { methods.emplace_back(std::move(name), std::move(body)); }

  void InitVariables(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    // Each variable becomes a definition, defined by a fresh item ref and added to the model's
    // items; its attributes come later from ComputeVarAttrs.
    for (const auto& v : variables) Register(cm, cm.Factory().NewVariableDef(), v.name, kVariableItem);
  }
  void InitCommands(IComponentModel& cm, IItemRefList& list, IItemRefList&) override {
    for (const auto& c : commands) {
      auto def = cm.Factory().NewCommandDef();
      // The definition's ref and the one appended to `list` are separate objects that name the
      // same command.
      auto ref = NewRef(cm, c.name, kCommandItem);
      def->Define(ref, 0, 0);
      cm.Items()->Add(def->AsItem());
      // Only commands are reported in the first list; the other Init methods leave their lists
      // untouched.
      list.Add(NewRef(cm, c.name, kCommandItem));
    }
  }
  void InitMethods(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    for (const auto& [name, body] : methods) Register(cm, cm.Factory().NewMethodDef(), name, kMethodItem);
  }

  VariableDefPtr ComputeVarAttrs(IKernel&, IComponentModel& cm, Str name, VariableDefPtr& obj) override {
    // The diagnostic is written before the lookup, so a noisy name adds its line even when no
    // variable by that name exists, and obj then comes back unchanged.
    Diagnose(cm, name);
    for (const auto& v : variables) {
      if (v.name != name) continue;
      if (!v.label.empty()) obj->Label(v.label);
      auto type = cm.Factory().NewTypeSpec();
      type->TypeCode(v.type);
      // An empty format leaves the type spec's display format unset.
      if (!v.display_format.empty()) type->DisplayFormat(v.display_format);
      for (const auto& [value, text] : v.enums) {
        auto e = cm.Factory().NewEnumValue();
        e->Value(Value(value));
        e->Description(text);
        // Each enum value is keyed by its number, e.g. pressure_unit gets 7 for "bar" and 8 for
        // "mbar|de|Millibar".
        type->AddEnumValue(Value(value), e);
      }
      obj->Type(type);
      break;
    }
    return obj;
  }
  std::shared_ptr<ICommandDef> ComputeCmdAttrs(IKernel&, IComponentModel& cm, Str name,
                                               std::shared_ptr<ICommandDef>& obj) override {
    Diagnose(cm, name);
    for (const auto& c : commands) {
      if (c.name != name) continue;
      obj->Number(c.number);
      for (const auto& t : c.transactions) {
        // The request and reply layouts of each transaction are built from variable names by
        // Layout.
        auto td = cm.Factory().NewTransactionDef();
        td->Number(t.number);
        td->Request(Layout(cm, t.request));
        td->Reply(Layout(cm, t.reply));
        obj->Transactions()->Add(td);
      }
      // A fresh response code list replaces any earlier one before codes are added, so a command
      // without codes still ends with an empty list.
      obj->ResponseCodes(cm.Factory().NewResponseCodeList());
      for (const auto& [code, text] : c.codes) {
        auto rc = cm.Factory().NewResponseCodeDef();
        rc->Code(code);
        rc->Description(text);
        obj->ResponseCodes()->Add(rc);
      }
    }
    return obj;
  }
  void ExecuteMethodBody(IKernel& k, IComponentModel& cm, Str name, HostObjectPtr& obj, Flag& in_abort) override {
    // Bodies are searched by name in registration order; only the first match runs, and a name
    // with no body runs nothing and is not counted.
    for (const auto& [method, body] : methods) {
      if (method == name) {
        ++executions;
        body(k, cm, name, obj, in_abort);
        return;
      }
    }
  }

 private:
  void Diagnose(IComponentModel& cm, const std::string& name) {
    if (std::find(noisy.begin(), noisy.end(), name) != noisy.end()) {
      // The text is fixed, so tests can look for this exact line among the model's diagnostics.
      cm.Diagnostics()->Add(name + ": reference evaluates to Nothing");
    }
  }
  static ItemRefPtr NewRef(IComponentModel& cm, const std::string& name, std::int32_t kind) {
    auto ref = cm.Factory().NewItemRef();
    // A new ref object on every call.
    ref->Set(name, kind);
    return ref;
  }
  template <class R>
  static void Register(IComponentModel& cm, const std::shared_ptr<R>& record, const std::string& name,
                       std::int32_t kind) {
    // Defines the record by a fresh ref and adds it to the model's items.
    record->Define(NewRef(cm, name, kind));
    cm.Items()->Add(record->AsItem());
  }
  // Fields inserted at position 1, last field first, as a module builds layouts.
  static std::shared_ptr<IDataItemList> Layout(IComponentModel& cm, const std::vector<std::string>& names) {
    auto list = cm.Factory().NewDataItemList();
    // Walking the names backwards and inserting each at position 1 leaves them in the given order:
    // for {index, pressure}, pressure goes in first and index is then placed ahead of it.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      auto item = cm.Factory().NewDataItemDef();
      // Every field is a reference field with mask 0 that points at the variable of that name.
      item->ItemType(kReferenceField);
      item->Mask(0);
      item->Ref(NewRef(cm, *it, kVariableItem));
      list->Add(item, 1, 0);
    }
    return list;
  }
};

// The frame a module's body follows, for bodies written in tests: the abort check after a
// waiting builtin and the abort runner.
inline bool AbortCheck(IKernel& k, IComponentModel& cm, IMethodContext& ctx, HostObjectPtr& obj, Flag in_abort,
                       IDDDataModel& module) {
  // Only requested abort bits not already set in in_abort count: with in_abort 0, any request
  // stops the body, while a body run with those same bits set in in_abort sees nothing and goes
  // on.
  if ((ctx.AbortRequested() & static_cast<Flag>(~in_abort)) == 0) return false;
  // Every abort method runs in list order, with its own in_abort flag set to kTrue and through the
  // module's dispatch, so FakeModule counts each one in executions.
  for (const auto& ref : ctx.AbortMethods()) {
    cm.Items()->Item(ref)->Method();
    Flag flag = kTrue;
    module.ExecuteMethodBody(k, cm, ref->Name(), obj, flag);
  }
  // The lookups happen only after all abort bodies have run, in a second pass over the same list.
  for (const auto& ref : ctx.AbortMethods()) k.LookupMethod(ref);
  // True tells the calling body to stop.
  return true;
}

// ---- recording fakes ----

class RecordingUi final : public UserInterface {
 public:
  // One line per call, for prompting calls and response statuses alike.
  std::vector<std::string> shown;  // one line per call
  // Answers to SelectFromList, used in order; when the queue is empty, index 0 is chosen.
  std::deque<std::int32_t> selections;
  std::deque<std::optional<Value>> edits;        // get_dev_var_value: nullopt cancels
  std::deque<std::optional<float>> float_edits;  // get_local_var_value: nullopt cancels
  // The locals of the latest prompt; ShowResponseStatus leaves it unchanged.
  KeyedCollectionPtr last_locals;

  void Acknowledge(const Prompt& p) override { Note("acknowledge: " + p.text, p); }
  void ShowDelay(std::int32_t seconds, const Prompt& p) override {
    Note("delay " + std::to_string(seconds) + ": " + p.text, p);
  }
  std::int32_t SelectFromList(const Prompt& p, const std::vector<std::string>& options) override {
    std::string joined;
    // Options are joined with '|', e.g. {a, b} yields "select: text [a|b]".
    for (const auto& o : options) joined += (joined.empty() ? "" : "|") + o;
    Note("select: " + p.text + " [" + joined + "]", p);
    return Pop(selections, 0);
  }
  std::optional<Value> EditDeviceVariable(const Prompt& p, const VariableView& v) override {
    Note("edit " + v.name + " (" + v.label + ", type " + std::to_string(v.type_code) + ", now " + v.value.Describe() +
             "): " + p.text,
         p);
    return Pop(edits, std::optional<Value>());
  }
  std::optional<float> EditLocalFloat(const Prompt& p, float current) override {
    // The current value is formatted through Value as a double, so the line follows Value's
    // formatting.
    Note("edit local " + Value(static_cast<double>(current)).AsString() + ": " + p.text, p);
    return Pop(float_edits, std::optional<float>());
  }
  void ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) override {
    shown.push_back("status " + std::to_string(command) + "/" + std::to_string(code) + ": " + text);
  }

 private:
  void Note(std::string line, const Prompt& p) {
    shown.push_back(std::move(line));
    last_locals = p.locals;
  }
  // Copies the front answer and removes it; an empty queue gives the fallback and stays empty.
  template <class T>
  static T Pop(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T v = queue.front();
    queue.pop_front();
    return v;
  }
};

class RecordingLink final : public DeviceLink {
 public:
  std::vector<Exchange> sent;
  std::deque<Reply> replies;  // an empty queue answers response code 0 with nothing
  // Every exchange is recorded before a reply is chosen, so a test sees it even when no reply was
  // queued.
  Reply Transact(const Exchange& exchange) override {
    sent.push_back(exchange);
    if (replies.empty()) return Reply{};
    Reply r = replies.front();
    replies.pop_front();
    return r;
  }
};

// A host around a FakeModule with services installed; methods are added before Start.
class ServicesFixture {
 public:
  FakeModule module;
  RecordingUi ui;
  RecordingLink link;
  hart::ManualClock clock;  // a method's delays spend no time and are noted
  ManualAbort abort;
  std::ostringstream transcript_text;
  // Declared after transcript_text, which it writes to, so the stream exists before the transcript
  // is constructed.
  JsonLinesTranscript transcript{transcript_text};

  // Registers everything and installs the services, recording the transcript.
  void Start(std::string language = "en", std::int32_t release_code = 839, bool as_action = false) {
    // The old services are destroyed before the host they were built on is replaced.
    services_.reset();
    host_ = std::make_unique<ref::Host>(&module);
    // Registers the module's items now, so methods added to module after Start are not registered.
    host_->InitAll();
    // The fakes are shared by pointer, while language, release code and as_action are passed by
    // value.
    services_ = std::make_unique<MethodServices>(
        *host_, ServiceParts{&ui, &link, &clock, &abort, &transcript, std::move(language), release_code, as_action});
    services_->Install();
  }
  // These accessors dereference their pointers, so Start must have run first.
  ref::Host& host() { return *host_; }
  MethodServices& services() { return *services_; }
  ref::ValueStore& values() { return host_->values(); }
  // A context as the module gets it, for `method` (which need not be registered).
  MethodContextPtr Context(const std::string& method = "test_method") {
    // Asks the host's model for a context directly, with a null first argument, without running
    // any method.
    return host_->model().CreateMethodContext(nullptr, method);
  }
  // The host side of the latest context still open.
  MethodContext& Last() {
    // Throws std::logic_error instead of reading from an empty list.
    if (services_->open().empty()) throw std::logic_error("no method context is open");
    return *services_->open().back();
  }
  std::vector<std::string> TranscriptLines() const {
    std::vector<std::string> lines;
    // Each line of the transcript text is one entry, and a last line without a newline is still
    // returned.
    std::istringstream in(transcript_text.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Only the events of these ops, as lines.
  std::vector<std::string> TranscriptOf(std::initializer_list<std::string_view> ops) const {
    std::vector<std::string> out;
    for (const auto& line : TranscriptLines()) {
      // Each line is parsed as JSON and kept when its "op" string is among ops; kept lines stay in
      // transcript order.
      auto op = nlohmann::ordered_json::parse(line)["op"].get<std::string>();
      if (std::find(ops.begin(), ops.end(), op) != ops.end()) out.push_back(line);
    }
    return out;
  }

 private:
  std::unique_ptr<ref::Host> host_;
  // Declared after host_, so on destruction it goes before host_, the same order Start keeps when
  // it replaces them.
  std::unique_ptr<MethodServices> services_;
};

}  // namespace gnx::methods::testing
