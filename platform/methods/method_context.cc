/*
 * Serves one running device method on the host side. Most builtin calls go through Builtin, which
 * refuses calls after End, runs the body, and emits one event per call: a trace line when
 * recording, and a JSON event to the services, with masked values and either a result or an error.
 * Assignments reach the host value store at once, while priors_ keeps each variable's value from
 * before its first assignment. save_values commits those assignments, and End rolls back the ones
 * still noted unless the method runs as an action. Dialogs expand prompt text for the current
 * language, and device commands go through Transact. Services() may be null, which is why many
 * paths check it.
 */
#include "platform/methods/method_context.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <utility>

#include "gnx/error.h"
#include "platform/methods/prompt.h"
#include "platform/reference/host.h"
#include "platform/text/multilang.h"
#include "platform/text/printable.h"

namespace gnx::methods {
namespace {

using Json = nlohmann::ordered_json;

// What the module gets from SecondInterface: an object it holds and never calls.
class SecondInterfaceObject final : public IHostObject {};

// Builds the error source for an operation, for example "MethodContext.send".
std::string Source(const char* op) { return std::string("MethodContext.") + op; }

// A non-integral value stays a double, and NaN becomes int16 0. Other values pass through AsLong
// and stay int16 when in range, otherwise long: 300.0 gives int16 300, and 40000.0 gives long
// 40000.
Value Narrowed(double d, bool integral) {
  if (!integral) return Value(d);
  if (std::isnan(d)) return Value(std::int16_t{0});
  auto l = Value(d).AsLong();
  if (l >= INT16_MIN && l <= INT16_MAX) return Value(static_cast<std::int16_t>(l));
  return Value(l);
}

// Numbers pass through unchanged; anything else must hold a string, because std::get throws
// otherwise. The whole string must parse: "12" and "1.5" succeed, while "12x", " 12" and "" give
// nullopt.
std::optional<double> NumberOf(const Value& v) {
  if (v.is_number()) return v.AsDouble();
  const std::string& s = std::get<std::string>(v.storage());
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

bool IsPrintableText(const std::string& bytes) {
  // Only the text before the first NUL is judged. It must be non-empty and hold no byte below
  // 0x20; bytes from 0x80 upward count as printable because they are compared as unsigned.
  std::string text = bytes.substr(0, bytes.find('\0'));
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
}

}  // namespace

// masker_ is built from the release code so that value is hidden in events. second_ is created
// once, so SecondInterface hands out the same object every time.
MethodContext::MethodContext(MethodServices& services, HostObjectPtr obj, std::string method)
    : Record(services.host().env(), "MethodContext"),
      services_(services.self_),
      obj_(std::move(obj)),
      method_(std::move(method)),
      masker_(services.parts().release_code),
      second_(std::make_shared<SecondInterfaceObject>()) {}

MethodContext::~MethodContext() {
  try {
    // End returns at once when ended_ is set, so an explicit End before destruction makes this
    // call do nothing.
    End();
  } catch (...) {  // a destructor must not throw; End only writes the value store
  }
}

// ---- events ----

void MethodContext::Emit(const char* op, Json args, const Json* result, const std::string* failure) {
  // A message may quote what the user or the script gave, the release code among it.
  std::optional<std::string> masked;
  // Only the failure text is masked here; callers mask args and results through masker_.Json
  // before they reach Emit.
  if (failure) masked = masker_.Text(*failure);
  const std::string* error = masked ? &*masked : nullptr;
  if (env_ && env_->trace && env_->trace->recording()) {
    // The trace line takes the form type.op(value, value) -> result !! error. Argument keys are
    // dropped and values follow insertion order, which ordered_json preserves.
    std::string line = std::string(type_) + "." + op + "(";
    bool first = true;
    for (const auto& [key, value] : args.items()) {
      line += (first ? "" : ", ") + EventLine(value);
      first = false;
    }
    line += ")";
    if (result) line += " -> " + EventLine(*result);
    if (error) line += " !! " + *error;
    env_->trace->Add(std::move(line));
  }
  // The JSON event is built whether or not tracing is on, and it is sent only while the services
  // exist.
  Json event = {{"method", method_}, {"op", op}, {"args", std::move(args)}};
  if (result) event["result"] = *result;
  if (error) event["error"] = *error;
  if (Services()) Services()->Emit(event);
}

template <class F>
auto MethodContext::Builtin(const char* op, Json args, F&& body) {
  using R = decltype(body(std::declval<Json&>()));
  // result starts as discarded, so a body that never assigns it emits an event with no result
  // field.
  Json result(Json::value_t::discarded);
  auto fail = [&](const std::exception& e) {
    std::string message = e.what();
    Emit(op, args, nullptr, &message);
  };
  // The ended_ check sits inside the guarded call, so a builtin called after End still emits a
  // failure event before the error propagates.
  auto guarded = [&](Json& r) -> R {
    if (ended_) throw Error(kErrFail, Source(op), "the method '" + method_ + "' has ended");
    return body(r);
  };
  if constexpr (std::is_void_v<R>) {
    try {
      guarded(result);
    } catch (const std::exception& e) {
      // The failure event gets a copy of the original args, since they have not been moved yet;
      // the exception is then rethrown unchanged.
      fail(e);
      throw;
    }
    Emit(op, std::move(args), result.is_discarded() ? nullptr : &result, nullptr);
  } else {
    // optional lets R lack a default constructor; it is filled only when the body returns.
    std::optional<R> r;
    try {
      r = guarded(result);
    } catch (const std::exception& e) {
      fail(e);
      throw;
    }
    Emit(op, std::move(args), result.is_discarded() ? nullptr : &result, nullptr);
    return *r;
  }
}

// ---- values ----

std::string MethodContext::Language() const {
  MethodServices* services = Services();
  // Falls back to "en" once the services are gone.
  return services ? services->parts().language : "en";
}

// A missing services object gives kErrFail and an unknown variable gives kErrNotFound. Passing
// this check also guarantees Services() is non-null for the caller.
void MethodContext::Require(const std::string& variable, const char* op) const {
  if (!Services()) throw Error(kErrFail, Source(op), "the method services are gone");
  if (!Services()->HasVariable(variable)) {
    throw Error(kErrNotFound, Source(op), "the device has no variable '" + variable + "'");
  }
}

// Read emits no event of its own; every caller wraps it in Builtin.
Value MethodContext::Read(const std::string& variable, const char* op) {
  Require(variable, op);
  return Services()->host().values().Get(variable);
}

// The prior value is noted only at the first assignment. For example, x is 1, then assigned 2,
// then 3: the prior stays 1, and a rollback restores 1. Callers run Require first.
void MethodContext::Assign(const std::string& variable, Value value) {
  auto& store = Services()->host().values();
  auto noted = std::find_if(priors_.begin(), priors_.end(), [&](const auto& p) { return p.first == variable; });
  if (noted == priors_.end()) priors_.emplace_back(variable, store.Get(variable));
  store.Set(variable, std::move(value));
}

void MethodContext::ForgetPrior(const std::string& variable) {
  // Once a variable's note is dropped, End no longer rolls that variable back.
  std::erase_if(priors_, [&](const auto& p) { return p.first == variable; });
}

std::vector<std::string> MethodContext::Unsaved() const {
  std::vector<std::string> names;
  // Names come out in first-assignment order.
  for (const auto& [name, prior] : priors_) names.push_back(name);
  return names;
}

void MethodContext::End() {
  if (ended_) return;
  // ended_ is set first, so builtins called from Saved or Closed fail and a nested End returns at
  // once.
  ended_ = true;
  Json rolled_back = Json::array();
  // For an action, every noted name is committed through Saved and priors_ is emptied, so nothing
  // is rolled back below.
  if (Services() && Services()->parts().as_action && !priors_.empty()) {
    // An action's assignments are committed with the edit or read it belongs to.
    std::vector<std::string> names = Unsaved();
    priors_.clear();
    Services()->Saved(*this, names);
  }
  if (Services()) {
    auto& store = Services()->host().values();
    // Rollback runs in reverse order of first assignment. An empty prior means the variable had no
    // value before, so it is erased rather than set.
    for (auto it = priors_.rbegin(); it != priors_.rend(); ++it) {
      if (it->second.empty()) {
        store.Erase(it->first);
      } else {
        store.Set(it->first, it->second);
      }
    }
    for (const auto& [name, prior] : priors_) rolled_back.push_back(name);
  }
  priors_.clear();
  // The end event reports whether save_values ran and which names were rolled back; Closed is
  // called last.
  Json result = {{"saved", saved_}, {"rolled_back", std::move(rolled_back)}};
  Emit("end", Json::object(), &result, nullptr);
  if (Services()) Services()->Closed(*this);
}

Flag MethodContext::AbortRequested() {
  return Builtin("AbortRequested", Json::object(), [&](Json& result) {
    // Reports false when the services are gone.
    bool requested = Services() && Services()->parts().abort->Requested();
    result = requested;
    return requested ? kTrue : kFalse;
  });
}

// Bypasses Builtin, so it emits no event and still works after End.
std::vector<std::string> MethodContext::AbortMethodNames() const {
  std::vector<std::string> names;
  names.reserve(abort_methods_.size());
  for (const auto& ref : abort_methods_) names.push_back(ref::RefName(ref));
  return names;
}

std::vector<ItemRefPtr> MethodContext::AbortMethods() {
  // The flag is set before Builtin, so a call that fails after End still counts as asked. The same
  // shared refs are returned, not copies.
  abort_methods_asked_ = true;
  return Builtin("AbortMethods", Json::object(), [&](Json& result) {
    result = Json::array();
    for (const auto& ref : abort_methods_) result.push_back(ref::RefName(ref));
    return abort_methods_;
  });
}

void MethodContext::StatusHandlingA(std::int32_t mask, std::int32_t action) {
  // Each status handling call is only recorded as a string in call order, for example A(3,1).
  Builtin("StatusHandlingA", {{"mask", mask}, {"action", action}},
          [&](Json&) { status_handling_.push_back("A(" + std::to_string(mask) + "," + std::to_string(action) + ")"); });
}
void MethodContext::StatusHandlingB(std::int32_t action) {
  Builtin("StatusHandlingB", {{"action", action}},
          [&](Json&) { status_handling_.push_back("B(" + std::to_string(action) + ")"); });
}
void MethodContext::StatusHandlingC(std::int32_t mask, std::int32_t action) {
  Builtin("StatusHandlingC", {{"mask", mask}, {"action", action}},
          [&](Json&) { status_handling_.push_back("C(" + std::to_string(mask) + "," + std::to_string(action) + ")"); });
}
void MethodContext::StatusHandlingD(std::int32_t action) {
  Builtin("StatusHandlingD", {{"action", action}},
          [&](Json&) { status_handling_.push_back("D(" + std::to_string(action) + ")"); });
}

void MethodContext::add_abort_method(const std::string& method) {
  // Duplicates are allowed, and each call appends a new ref. Missing services or an unknown method
  // give kErrNotFound.
  Builtin("add_abort_method", {{"method", method}}, [&](Json&) {
    if (!Services() || !Services()->HasMethod(method)) {
      throw Error(kErrNotFound, Source("add_abort_method"), "the device has no method '" + method + "'");
    }
    abort_methods_.push_back(std::make_shared<ref::ItemRef>(env_, method, kMethodItem));
  });
}

// The first entry of that name goes; a name not in the list changes nothing.
void MethodContext::remove_abort_method(const std::string& method) {
  Builtin("remove_abort_method", {{"method", method}}, [&](Json&) {
    auto it = std::find_if(abort_methods_.begin(), abort_methods_.end(),
                           [&](const ItemRefPtr& ref) { return ref::RefName(ref) == method; });
    if (it != abort_methods_.end()) abort_methods_.erase(it);
  });
}

void MethodContext::assign_float(const std::string& variable, float value) {
  // The float is widened to double before it is stored; fassign behaves identically.
  Builtin("assign_float", {{"variable", variable}, {"value", masker_.Json(value)}}, [&](Json&) {
    Require(variable, "assign_float");
    Assign(variable, Value(static_cast<double>(value)));
  });
}
void MethodContext::fassign(const std::string& variable, float value) {
  Builtin("fassign", {{"variable", variable}, {"value", masker_.Json(value)}}, [&](Json&) {
    Require(variable, "fassign");
    Assign(variable, Value(static_cast<double>(value)));
  });
}
void MethodContext::assign_int(const std::string& variable, std::int32_t value) {
  // assign_int and lassign store an int32 value, while iassign stores an int16, so the stored kind
  // depends on which builtin was used.
  Builtin("assign_int", {{"variable", variable}, {"value", masker_.Json(Value(value))}}, [&](Json&) {
    Require(variable, "assign_int");
    Assign(variable, Value(value));
  });
}
void MethodContext::iassign(const std::string& variable, std::int16_t value) {
  Builtin("iassign", {{"variable", variable}, {"value", masker_.Json(Value(value))}}, [&](Json&) {
    Require(variable, "iassign");
    Assign(variable, Value(value));
  });
}
void MethodContext::lassign(const std::string& variable, std::int32_t value) {
  Builtin("lassign", {{"variable", variable}, {"value", masker_.Json(Value(value))}}, [&](Json&) {
    Require(variable, "lassign");
    Assign(variable, Value(value));
  });
}
void MethodContext::vassign(const std::string& target, const std::string& source) {
  // The target is checked before the source is read, so a missing target fails first. The copied
  // value is reported masked as the result.
  Builtin("vassign", {{"target", target}, {"source", source}}, [&](Json& result) {
    Require(target, "vassign");
    Value v = Read(source, "vassign");
    result = masker_.Json(v);
    Assign(target, std::move(v));
  });
}

double MethodContext::fvar_value(const std::string& variable) {
  return Builtin("fvar_value", {{"variable", variable}}, [&](Json& result) {
    // Reads only; nothing is noted in priors_.
    double d = Read(variable, "fvar_value").AsDouble();
    result = masker_.Json(d);
    return d;
  });
}
double MethodContext::FloatValue(const std::string& variable) {
  return Builtin("FloatValue", {{"variable", variable}}, [&](Json& result) {
    double d = Read(variable, "FloatValue").AsDouble();
    result = masker_.Json(d);
    return d;
  });
}
std::int16_t MethodContext::ivar_value(const std::string& variable) {
  return Builtin("ivar_value", {{"variable", variable}}, [&](Json& result) {
    // Truncates through static_cast: a stored 70000 is returned as 4464.
    auto v = static_cast<std::int16_t>(Read(variable, "ivar_value").AsLong());
    result = masker_.Json(Value(v));
    return v;
  });
}
std::int32_t MethodContext::lvar_value(const std::string& variable) {
  return Builtin("lvar_value", {{"variable", variable}}, [&](Json& result) {
    std::int32_t v = Read(variable, "lvar_value").AsLong();
    result = masker_.Json(Value(v));
    return v;
  });
}

void MethodContext::save_values() {
  // The result lists the committed names. Clearing priors_ means End rolls back nothing assigned
  // before this call, though later assignments are noted afresh. saved_ is reported by End.
  Builtin("save_values", Json::object(), [&](Json& result) {
    std::vector<std::string> names = Unsaved();
    result = names;
    priors_.clear();
    saved_ = true;
    if (Services()) Services()->Saved(*this, names);
  });
}

std::int16_t MethodContext::VarId(const std::string& variable) {
  return Builtin("VarId", {{"variable", variable}}, [&](Json& result) {
    Require(variable, "VarId");
    std::int16_t id = Services()->VarIdOf(variable);
    result = id;
    return id;
  });
}

std::string MethodContext::DictionaryText(const std::string& text) {
  // Returns the part of text that text::Select picks for the current language.
  return Builtin("DictionaryText", {{"text", text}}, [&](Json& result) {
    std::string shown = text::Select(text, Language());
    result = shown;
    return shown;
  });
}

void MethodContext::SetLocals(const KeyedCollectionPtr& locals) {
  // The new locals are put in place first so the event shows them. If Builtin throws, for example
  // after End, the previous locals are put back.
  KeyedCollectionPtr before = std::exchange(locals_, locals);
  try {
    Builtin("SetLocals", {{"locals", LocalsJson()}}, [&](Json&) {});
  } catch (...) {
    locals_ = before;
    throw;
  }
}

// Bypasses Builtin, so it emits no event and works after End.
HostObjectPtr MethodContext::SecondInterface() { return second_; }

// ---- prompts ----

std::string MethodContext::ShowId(std::int32_t id) {
  // An unknown id shows as "<id 7?>". A hidden value shows as kMaskedValue before any lookup is
  // made.
  std::string name = Services() ? Services()->VariableOfId(id) : std::string();
  if (name.empty()) return "<id " + std::to_string(id) + "?>";
  Value v = Services()->host().values().Get(name);
  if (masker_.Hides(v)) return kMaskedValue;
  HostLookup lookup(Services()->host());
  try {
    auto def = Services()->host().Variable(name);
    auto* type = def ? dynamic_cast<ref::TypeSpec*>(def->type.get()) : nullptr;
    if (!type) return v.AsString();
    const std::int32_t code = type->type_code.value_or(-1);
    // For enumerated and index types, the value shows as the description of the entry whose key is
    // numerically equal to it. Otherwise FormatValue uses the display format, or "" when there is
    // none.
    if (code == kEnumerated || code == kIndex) {
      for (const auto& [key, entry] : type->enum_values) {
        auto* e = dynamic_cast<ref::EnumValue*>(entry.get());
        if (e && e->description && key.AsDouble() == v.AsDouble()) {
          return text::Select(*e->description, Services()->parts().language);
        }
      }
    }
    return FormatValue(v, type->display_format.value_or(""));
  } catch (const std::exception&) {
    return v.AsString();  // a prompt still shows the value when the module cannot describe it
  }
}

std::string MethodContext::ShownText(const std::string& prompt, Ids ids) {
  // The prompt's language text is chosen first, then each id field is replaced by ShowId's
  // rendering.
  return ExpandFields(text::Select(prompt, Language()), ids, [&](std::int32_t id) { return ShowId(id); });
}

// The Prompt keeps the current locals_ pointer, not a copy of the entries.
Prompt MethodContext::MakePrompt(const std::string& prompt, Ids ids) { return Prompt{ShownText(prompt, ids), locals_}; }

MethodContext::Json MethodContext::IdsJson(Ids ids) const {
  return Json(std::vector<std::int32_t>(ids.begin(), ids.end()));
}

// Values and pointed-to numbers are masked, and null pointers become JSON null. Spans become plain
// unmasked arrays. A char buffer becomes its text up to the first NUL when printable, otherwise
// every byte as a number, including any bytes after a NUL.
MethodContext::Json MethodContext::LocalsJson() const {
  Json out = Json::object();
  if (!locals_) return out;
  for (const auto& [key, entry] : locals_->entries()) {
    Json& slot = out[key];
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, Value>) {
            slot = masker_.Json(e);
          } else if constexpr (std::is_same_v<E, std::int32_t*>) {
            slot = e ? masker_.Json(Value(*e)) : Json();
          } else if constexpr (std::is_same_v<E, float*>) {
            slot = e ? masker_.Json(static_cast<double>(*e)) : Json();
          } else if constexpr (std::is_same_v<E, std::span<std::int32_t>>) {
            slot = std::vector<std::int32_t>(e.begin(), e.end());
          } else {
            auto* buffer = dynamic_cast<const ref::CharBuffer*>(e);
            if (!buffer) {
              slot = e ? Json(e->Text()) : Json();
            } else if (IsPrintableText(buffer->bytes)) {
              slot = buffer->bytes.substr(0, buffer->bytes.find('\0'));
            } else {
              slot = Json::array();
              for (char c : buffer->bytes) slot.push_back(static_cast<std::uint8_t>(c));
            }
          }
        },
        entry);
  }
  return out;
}

// ---- dialogs ----

void MethodContext::acknowledge(const std::string& prompt, Ids ids) {
  // The prompt is expanded before Builtin so that the event args carry the text the user actually
  // saw.
  Prompt shown = MakePrompt(prompt, ids);
  Builtin("acknowledge", {{"prompt", shown.text}, {"ids", IdsJson(ids)}},
          [&](Json&) { Services()->parts().ui->Acknowledge(shown); });
}

void MethodContext::delayfor(std::int32_t seconds, const std::string& prompt, Ids ids) {
  Prompt shown = MakePrompt(prompt, ids);
  Builtin("delayfor", {{"seconds", seconds}, {"prompt", shown.text}, {"ids", IdsJson(ids)}}, [&](Json&) {
    Services()->parts().ui->ShowDelay(seconds, shown);
    AbortSource* abort = Services()->parts().abort;
    // The duration and the abort check are both passed to Sleep. abort is captured by pointer, so
    // the check does not go back through Services().
    Services()->clock().Sleep(std::chrono::seconds(seconds), [abort] { return abort->Requested(); });
  });
}

std::int32_t MethodContext::select_from_list(const std::string& prompt, Ids ids, const std::string& options) {
  Prompt shown = MakePrompt(prompt, ids);
  // Options are split only after the language text is chosen; the result is whatever the UI's
  // SelectFromList returns.
  std::vector<std::string> choices = SplitOptions(text::Select(options, Language()));
  return Builtin("select_from_list", {{"prompt", shown.text}, {"ids", IdsJson(ids)}, {"options", choices}},
                 [&](Json& result) {
                   std::int32_t chosen = Services()->parts().ui->SelectFromList(shown, choices);
                   result = chosen;
                   return chosen;
                 });
}

VariableView MethodContext::ViewOf(const std::string& variable) {
  // The name doubles as the label. type_code stays -1 and the unit stays empty when there is no
  // definition or a lookup throws.
  VariableView view{variable, variable, Services()->host().values().Get(variable), -1, ""};
  HostLookup lookup(Services()->host());
  try {
    auto def = Services()->host().Variable(variable);
    if (!def) return view;
    if (def->label) view.label = text::Select(*def->label, Services()->parts().language);
    if (def->constant_unit) view.unit = text::Select(*def->constant_unit, Services()->parts().language);
    if (auto* type = dynamic_cast<ref::TypeSpec*>(def->type.get()); type && type->type_code) {
      view.type_code = *type->type_code;
    }
  } catch (const std::exception&) {
    // The dialog still offers the value under its name.
  }
  return view;
}

// An entered value in the variable's own kind: a number for numeric types, text for the rest.
Value MethodContext::ForVariable(const std::string& variable, const Value& entered, const char* op) {
  // Only the numeric type codes are converted, and an empty value passes through unchanged. For
  // example, "12" for an integer variable becomes int16 12, "1.5" for a float stays double 1.5,
  // and "abc" gives kErrInvalidArg.
  std::int32_t code = ViewOf(variable).type_code;
  bool numeric = code == kFloat || code == kInteger || code == kUnsignedInteger || code == kEnumerated ||
                 code == kBitEnumerated || code == kIndex;
  if (!numeric || entered.empty()) return entered;
  std::optional<double> number = NumberOf(entered);
  if (!number) {
    throw Error(kErrInvalidArg, Source(op),
                "'" + text::Printable(entered.AsString()) + "' is not a number for '" + variable + "'");
  }
  return Narrowed(*number, code != kFloat);
}

void MethodContext::get_dev_var_value(const std::string& prompt, Ids ids, const std::string& variable) {
  Prompt shown = MakePrompt(prompt, ids);
  Builtin("get_dev_var_value", {{"prompt", shown.text}, {"ids", IdsJson(ids)}, {"variable", variable}},
          [&](Json& result) {
            Require(variable, "get_dev_var_value");
            std::optional<Value> entered = Services()->parts().ui->EditDeviceVariable(shown, ViewOf(variable));
            // If the user cancels, the event shows accepted false and nothing is assigned. An
            // accepted value is converted first, so a non-number is refused before the store
            // changes.
            result = {{"accepted", entered.has_value()}};
            if (!entered) return;
            Value v = ForVariable(variable, *entered, "get_dev_var_value");
            result["value"] = masker_.Json(v);
            Assign(variable, std::move(v));
          });
}

std::int32_t MethodContext::get_local_var_value(const std::string& prompt, Ids ids, float& value) {
  Prompt shown = MakePrompt(prompt, ids);
  return Builtin("get_local_var_value", {{"prompt", shown.text}, {"ids", IdsJson(ids)}, {"value", masker_.Json(value)}},
                 [&](Json& result) {
                   std::optional<float> entered = Services()->parts().ui->EditLocalFloat(shown, value);
                   if (entered) value = *entered;
                   // rc is 0 when a value was accepted and 1 when cancelled; on cancel the
                   // caller's value is left untouched.
                   std::int32_t rc = entered ? 0 : 1;
                   result = {{"rc", rc}, {"value", masker_.Json(value)}};
                   return rc;
                 });
}

void MethodContext::display_response_status(std::int32_t command, std::int32_t code) {
  Builtin("display_response_status", {{"command", command}, {"code", code}}, [&](Json& result) {
    // The command's own text for the code, else the common one.
    std::string text;
    // The text comes from the command's own response codes. When none is found it falls back to
    // "response code 5" for code 5.
    std::string name = Services()->CommandName(command);
    if (!name.empty()) {
      HostLookup lookup(Services()->host());
      auto def = Services()->host().Command(name);
      text = text::Select(layout::ResponseCodeText(def.get(), code), Services()->parts().language);
    }
    if (text.empty()) text = "response code " + std::to_string(code);
    result = text;
    Services()->parts().ui->ShowResponseStatus(command, code, text);
  });
}

// ---- device ----

void MethodContext::Transact(const char* op, std::int32_t command, std::optional<std::int32_t> transaction,
                             ICharBuffer* status) {
  Json args = {{"command", command}};
  // The transaction appears in the args only when the caller fixed one.
  if (transaction) args["transaction"] = *transaction;
  Builtin(op, std::move(args), [&](Json& result) {
    if (!Services()) throw Error(kErrFail, Source(op), "the method services are gone");
    Exchange exchange;
    exchange.command = command;
    exchange.command_name = Services()->CommandName(command);
    if (exchange.command_name.empty()) {
      throw Error(kErrNotFound, Source(op), "the device describes no command " + std::to_string(command));
    }
    {
      // The one layout reader: the command computed now, every field with its type and size.
      std::shared_ptr<layout::CommandLayout> layout;
      try {
        layout = std::make_shared<layout::CommandLayout>(Services()->layouts().Read(command, transaction));
      } catch (const Error& e) {
        // A layout error is rethrown with this operation as its source, keeping its number and
        // description.
        throw Error(e.number(), Source(op), e.description());
      }
      exchange.explicit_transaction = transaction.has_value();
      // The transaction is taken from the layout even when none was given; explicit_transaction
      // records which case applies.
      exchange.transaction = layout->transaction;
      for (const auto& f : layout->request) {
        // Request fields capture the current store values at this point; reply field names are
        // what the reply is checked against below.
        if (!f.variable.empty()) exchange.request.emplace_back(f.variable, Services()->host().values().Get(f.variable));
      }
      for (const auto& f : layout->reply) {
        if (!f.variable.empty()) exchange.reply.push_back(f.variable);
      }
      exchange.layout = std::move(layout);
    }
    Reply reply = Services()->parts().link->Transact(exchange);
    // Nothing is stored unless every value received is one the reply carries, in its
    // variable's kind.
    for (auto& [name, value] : reply.values) {
      if (!Services()->HasVariable(name)) {
        throw Error(
            kErrNotFound, Source(op),
            "the reply to command " + std::to_string(command) + " names no variable of the device: '" + name + "'");
      }
      // comm_status is accepted without being in the layout only when the response code has its
      // high bit set.
      const bool comm_error = (reply.response_code & 0x80) != 0 && name == "comm_status";
      if (!comm_error && std::find(exchange.reply.begin(), exchange.reply.end(), name) == exchange.reply.end()) {
        throw Error(kErrInvalidArg, Source(op),
                    "the reply to command " + std::to_string(command) + " does not carry '" + name + "'");
      }
      // Untyped reply values are converted to their variable's kind. A conversion that throws here
      // also leaves the store unchanged.
      if (!reply.typed) value = ForVariable(name, value, op);
    }
    Services()->StoreDeviceValues(reply.values, reply.read_at, reply.written);
    // The buffer starts with the response code byte, then the status bytes. max writes at least
    // kStatusBufferLength positions, zero-filling the rest: a code plus two status bytes fills
    // positions 0 to 2, and zeros follow.
    std::vector<std::uint8_t> bytes{reply.response_code};
    bytes.insert(bytes.end(), reply.status.begin(), reply.status.end());
    if (status) {
      for (std::size_t i = 0; i < std::max<std::size_t>(bytes.size(), kStatusBufferLength); ++i) {
        status->SetByteAt(static_cast<std::int32_t>(i), i < bytes.size() ? bytes[i] : 0);
      }
    }
    Json sent = Json::object();
    for (const auto& [name, value] : exchange.request) sent[name] = masker_.Json(value);
    Json received = Json::object();
    for (const auto& [name, value] : reply.values) received[name] = masker_.Json(value);
    result = {{"name", exchange.command_name}, {"transaction", exchange.transaction},
              {"sent", std::move(sent)},       {"response_code", reply.response_code},
              {"status", reply.status},        {"received", std::move(received)}};
  });
}

void MethodContext::send(std::int32_t command, ICharBuffer& status) {
  // send lets the layout choose the transaction and fills the caller's status buffer;
  // send_command_trans fixes the transaction and has no status buffer.
  Transact("send", command, std::nullopt, &status);
}

void MethodContext::send_command_trans(std::int32_t command, std::int32_t transaction) {
  Transact("send_command_trans", command, transaction, nullptr);
}

}  // namespace gnx::methods
