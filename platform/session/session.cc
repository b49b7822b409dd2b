/*
 * Drives a host session against one device: it checks typed text against a variable's type,
 * formats values for display, and sends commands through an engine that the constructor builds on
 * the caller's transport. The session owns a layout reader, plans built on it and relations over
 * the host. Reads go through ReadPlan, Execute and SendStep to the engine's Store, then read unit
 * variables, run post-read actions and build Shown values. Write checks every assignment before
 * the first send, reads what validity and handling depend on, then edits, sends and refreshes
 * dependents one variable at a time. Identity-based calls need Connect first; CheckDevice makes
 * that call itself.
 */
#include "platform/session/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "gnx/error.h"
#include "platform/engine/method_link.h"
#include "platform/engine/wire.h"
#include "platform/error/fail.h"
#include "platform/methods/no_dialogs.h"
#include "platform/reference/records.h"
#include "platform/reference/trace.h"
#include "platform/text/multilang.h"
#include "platform/values/value_text.h"

namespace gnx::session {
namespace {

constexpr const char* kSource = "session";
constexpr Failure Fail{kSource};
// The device-status bit that Status reports as malfunction.
constexpr std::uint8_t kMalfunction = 0x80;
// The variable that holds the device's 24-bit id, shown as on the device's label.
constexpr const char* kDeviceIdVariable = "device_id";
constexpr const char* kTagVariable = "tag";
constexpr std::int32_t kReadTagCommand = 13;  // tag, descriptor, date
// The module's parameter tables: a parameter's variable and, at the same index, the
// variable that holds its unit. They give the unit of a value that has neither a unit
// relation nor a constant unit (the simulated current: mA).
constexpr const char* kParameterArray = "variable_array_val";
constexpr const char* kParameterUnitArray = "variable_array_unit";

// Strips spaces only, not tabs or newlines. For an all-space string, the first erase empties it;
// find_last_not_of then gives npos, npos + 1 wraps to 0, and erase(0) on an empty string leaves it
// empty.
std::string Trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The width is a minimum: Hex(0x5A, 2) gives "0x5A", and Hex(0x5A, 6) gives "0x00005A". Sixteen
// bytes hold "0x", eight hex digits and the terminator.
std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// Status class names, by code, as multi-language texts.
struct StatusClassRow {
  std::int32_t code;
  const char* text;
};
// Looked up by code in StatusClassName, which picks the session language's text. A code with no
// row falls back to "class N" there.
constexpr StatusClassRow kStatusClasses[] = {
    {.code = 0, .text = "hardware|de|Hardware|fr|matériel|it|hardware"},
    {.code = 1, .text = "software|de|Software|fr|logiciel|it|software"},
    {.code = 2, .text = "process|de|Prozess|fr|procédé|it|processo"},
    {.code = 3, .text = "mode|de|Betriebsart|fr|mode|it|modo"},
    {.code = 4, .text = "data|de|Daten|fr|données|it|dati"},
    {.code = 5, .text = "miscellaneous|de|Sonstiges|fr|divers|it|varie"},
    {.code = 6, .text = "event|de|Ereignis|fr|événement|it|evento"},
    {.code = 7, .text = "state|de|Zustand|fr|état|it|stato"},
    {.code = 8, .text = "self-correcting|de|selbstkorrigierend|fr|auto-correctif|it|autocorrettivo"},
    {.code = 9, .text = "correctable|de|korrigierbar|fr|corrigeable|it|correggibile"},
    {.code = 10, .text = "uncorrectable|de|nicht korrigierbar|fr|non corrigeable|it|non correggibile"},
    {.code = 11, .text = "summary|de|Zusammenfassung|fr|résumé|it|riepilogo"},
    {.code = 12, .text = "detail|de|Einzelheit|fr|détail|it|dettaglio"},
    {.code = 13, .text = "more|de|mehr|fr|plus|it|altro"},
    {.code = 14, .text = "communication error|de|Kommunikationsfehler|fr|erreur de communication"},
    {.code = 15,
     .text = "ignore in temporary master|de|im temporären Master übergehen|fr|ignoré par un maître temporaire"},
};
static_assert(std::size(kStatusClasses) == 16);

// Gives null for a null definition and for a type that is not a TypeSpec.
ref::TypeSpec* TypeOf(const std::shared_ptr<ref::VariableDef>& def) {
  return def ? dynamic_cast<ref::TypeSpec*>(def->Type().get()) : nullptr;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// An abort source from the session's abort check.
class CheckAbort final : public methods::AbortSource {
 public:
  explicit CheckAbort(hart::AbortCheck check) : check_(std::move(check)) {}
  // An empty check never asks for an abort.
  bool Requested() override { return check_ && check_(); }

 private:
  hart::AbortCheck check_;
};

// The checks of CheckValue, each on a value parsed from `text`: the complaint ("wants ...",
// "value ... is ..."), "" when the value passes; `v` becomes the value as its type holds it.

std::string CheckFloat(const std::string& text, const ref::TypeSpec& type, Value& v) {
  if (!v.is_number() || v.empty()) return "wants a number, not '" + text + "'";
  const double d = v.AsDouble();
  // Infinity and NaN are refused only when the type has ranges. Without ranges they skip the limit
  // test below and are narrowed as they are.
  if (!std::isfinite(d) && !type.ranges.empty()) return "wants a finite number";
  // Half a step above the largest float rounds to infinity; anything below it to a float
  // (the shortest text of the largest float, 3.4028235e+38, lies above it as a double).
  const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
  if (std::isfinite(d) && std::fabs(d) >= limit) return "value " + text + " does not fit a single float";
  // The value handed on is the narrowed float. CheckRanges parses the text again for floats, so
  // range bounds are compared with the number typed, not with its rounding.
  v = Value(static_cast<float>(d));
  return {};
}

// An enumeration's, a bit enumeration's or an index's list.
std::string CheckListed(std::int32_t code, const ref::TypeSpec& type, double d) {
  // Every entry is visited even after a match, so choices lists the whole enumeration for the
  // message.
  if (code == kEnumerated) {
    bool listed = false;
    std::string choices;
    for (const auto& [value, entry] : type.enum_values) {
      if (value.AsDouble() == d) listed = true;
      choices += (choices.empty() ? "" : ", ") + value.AsString();
    }
    if (!listed) return "value " + Value(d).AsString() + " is not in its list (" + choices + ")";
  } else if (code == kBitEnumerated) {
    std::uint32_t known = 0;
    // known is the union of all masks. With masks 0x01 and 0x04, input 6 leaves bit 0x02 unlisted,
    // and the message names "0x02".
    for (const auto& [mask, entry] : type.bit_enum_values) known |= static_cast<std::uint32_t>(mask.AsDouble());
    auto bitsv = static_cast<std::uint32_t>(d);
    if ((bitsv & ~known) != 0) return "bits " + Hex(bitsv & ~known, 2) + " are not in its list";
  } else if (code == kIndex) {
    auto* list = dynamic_cast<ref::IndexValueList*>(type.index_values.get());
    // An index type without a value list accepts any whole number.
    bool listed = !list;
    for (const Value& iv : list ? list->values : std::vector<Value>{}) listed |= iv.AsDouble() == d;
    if (!listed) return "value " + Value(d).AsString() + " is no index of its array";
  }
  return {};
}

std::string CheckWhole(std::int32_t code, std::int32_t size, const std::string& text, const ref::TypeSpec& type,
                       const std::string& language, Value& v) {
  // An entry can be named by its description in the session language, compared after trimming
  // spaces. The last matching entry wins. Text that matches no entry stays a string and fails the
  // number test that follows.
  if (code == kEnumerated && v.tag() == Value::Tag::kString) {
    // An entry may be named by its text.
    for (const auto& [value, entry] : type.enum_values) {
      auto* ev = dynamic_cast<ref::EnumValue*>(entry.get());
      const std::string entry_text =
          ev && ev->description ? Trim(text::Select(*ev->description, language)) : std::string();
      if (!v.AsString().empty() && entry_text == Trim(v.AsString())) v = value;
    }
  }
  if (!v.is_number() || v.empty()) return "wants an integer, not '" + text + "'";
  const double d = v.AsDouble();
  if (d != std::floor(d)) return "wants an integer, not " + text;
  // Sizes outside 1..4 are clamped before the bounds are worked out. A 3-byte integer allows
  // -8388608 to 8388607, and a 2-byte unsigned value allows 0 to 65535.
  const int bits = 8 * std::clamp(size, 1, 4);
  const double lo = code == kInteger ? -std::ldexp(1.0, bits - 1) : 0.0;
  const double hi = code == kInteger ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
  if (d < lo || d > hi) {
    return "value " + text + " is outside its " + std::to_string(size) + "-byte size (" + Value(lo).AsString() +
           " to " + Value(hi).AsString() + ")";
  }
  if (std::string why = CheckListed(code, type, d); !why.empty()) return why;
  // The held type follows code and size. A one-byte integer becomes int16 and a one-byte unsigned
  // value uint8; other integers of up to two bytes become int16, and four-byte unsigned, index,
  // enumerated and bit-enumerated values become uint32. Everything else, such as a 2- or 3-byte
  // unsigned value or a 4-byte integer, becomes int32.
  if (size == 1) {
    v = code == kInteger ? Value(static_cast<std::int16_t>(d)) : Value(static_cast<std::uint8_t>(d));
  } else if (code == kInteger && size <= 2) {
    v = Value(static_cast<std::int16_t>(d));
  } else if (size == 4 && code != kInteger) {
    v = Value(static_cast<std::uint32_t>(d));
  } else {
    v = Value(static_cast<std::int32_t>(d));
  }
  return {};
}

// Any parsed value becomes its text. Surrounding double quotes are then taken off the raw input,
// so typing "abc" with quotes stores abc. Only packed ASCII gets a length limit here; other text
// is left to the trial encode in CheckValue.
std::string CheckText(std::int32_t code, std::int32_t size, const std::string& text, Value& v) {
  if (v.tag() != Value::Tag::kString) v = Value(v.AsString());
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') v = Value(text.substr(1, text.size() - 2));
  if (code == kPackedAscii && size > 0 && static_cast<std::int32_t>(v.AsString().size()) > size) {
    return "takes at most " + std::to_string(size) + " characters, not " + std::to_string(v.AsString().size());
  }
  return {};
}

// A value must lie in one of the ranges.
std::string CheckRanges(const std::string& text, const ref::TypeSpec& type, const Value& v) {
  if (type.ranges.empty() || !v.is_number()) return {};
  // For a float, d is the typed number parsed again rather than the narrowed float. A range bound
  // of 0.1 therefore accepts text 0.1, although its float rounding lies above 0.1.
  const double d = v.tag() == Value::Tag::kFloat ? values::ParseValue(text).AsDouble() : v.AsDouble();
  bool inside = false;
  std::string limits;
  for (const auto& [index, range] : type.ranges) {
    // A missing or empty bound is open, and a value passes when any one range holds it. The
    // message lists every range, printing a missing bound as -inf or inf.
    bool lo_ok = !range.min || range.min->empty() || d >= range.min->AsDouble();
    bool hi_ok = !range.max || range.max->empty() || d <= range.max->AsDouble();
    inside |= lo_ok && hi_ok;
    std::string r = (range.min ? range.min->AsString() : std::string("-inf")) + " to " +
                    (range.max ? range.max->AsString() : std::string("inf"));
    limits += (limits.empty() ? "" : ", ") + r;
  }
  return inside ? std::string() : "value " + text + " is outside its range (" + limits + ")";
}

}  // namespace

// Three stages, each ending the check on its first complaint. The type check parses the text and
// converts v to the type's held form, then the ranges are checked, then a trial encode into a
// scratch buffer uses the wire facts the layout reader has for the name. Text the wire cannot
// carry therefore fails here, before any command is sent.
Value CheckValue(const std::string& name, const std::string& text, ref::TypeSpec& type, const std::string& language,
                 layout::LayoutReader& layouts) {
  const std::int32_t code = type.type_code.value_or(-1);
  // A missing size is taken as 4 bytes for floats and 1 otherwise. A missing type code becomes -1
  // and falls through to the text check.
  const std::int32_t size = type.size.value_or(code == kFloat ? 4 : 1);
  Value v = values::ParseValue(text);
  std::string why;
  switch (code) {
    case kFloat:
      why = CheckFloat(text, type, v);
      break;
    case kInteger:
    case kUnsignedInteger:
    case kIndex:
    case kEnumerated:
    case kBitEnumerated:
      why = CheckWhole(code, size, text, type, language, v);
      break;
    default:
      why = CheckText(code, size, text, v);
      break;
  }
  if (why.empty()) why = CheckRanges(text, type, v);
  if (!why.empty()) Fail("`" + name + "` " + why);
  // What the wire takes (packed-ASCII characters, calendar dates).
  const auto& facts = layouts.TypeOf(name);
  // A negative wire type code skips the trial encode.
  if (facts.type_code >= 0) {
    layout::Field f;
    f.variable = name;
    f.type_code = facts.type_code;
    f.size = facts.size;
    f.finite_only = facts.finite_only;
    std::vector<std::uint8_t> scratch;
    try {
      engine::EncodeValue(f, v, scratch);
    } catch (const Error& e) {
      Fail("`" + name + "` cannot take '" + text + "': " + e.description());
    }
  }
  return v;
}

std::string StatusClassName(std::int32_t code, const std::string& language) {
  for (const auto& row : kStatusClasses) {
    if (row.code == code) return text::Select(row.text, language);
  }
  return "class " + std::to_string(code);
}

// Empty values give "", and non-numbers give their own text. A format without a leading % gets
// one, so "5.2f" acts as "%5.2f". Integer conversions gain ll so the double can be cast to long
// long, turning "%4d" into "%4lld". Infinite values and unknown conversions fall back to AsString.
// The padding is trimmed, so 2.5 with "%5.2f" gives "2.50".
std::string FormatValue(const Value& value, const std::string& format) {
  if (value.empty()) return "";
  if (!value.is_number()) return value.AsString();
  std::string f = format.empty() ? "%G" : format;
  if (f.front() != '%') f.insert(f.begin(), '%');
  const char conv = f.back();
  char buf[128];
  if (std::string("diouxX").find(conv) != std::string::npos) {
    std::string ll = f.substr(0, f.size() - 1) + "ll" + conv;
    double d = value.AsDouble();
    if (!std::isfinite(d)) return value.AsString();
    if (conv == 'd' || conv == 'i') {
      std::snprintf(buf, sizeof buf, ll.c_str(), static_cast<long long>(d));
    } else {
      std::snprintf(buf, sizeof buf, ll.c_str(), static_cast<unsigned long long>(d));
    }
  } else if (std::string("fFeEgGaA").find(conv) != std::string::npos) {
    std::snprintf(buf, sizeof buf, f.c_str(), value.AsDouble());
  } else {
    return value.AsString();
  }
  return Trim(buf);
}

// The session clock defaults to system time, and the engine shares it unless given its own. Record
// is hooked to the engine's accepted-values callback only when a changes sink is set, so history
// rows are built only for a caller that takes them.
Session::Session(ref::Host& host, hart::Transport& transport, SessionOptions options)
    : host_(host),
      transport_(transport),
      options_(std::move(options)),
      layouts_(host),
      plans_(layouts_),
      relations_(host) {
  if (!options_.clock) options_.clock = &hart::SystemTime();
  if (!options_.engine.clock) options_.engine.clock = options_.clock;
  engine_ = std::make_unique<engine::Engine>(layouts_, transport_, options_.engine);
  if (options_.changes) {
    engine_->OnAccepted(
        [this](const engine::Outcome& out, const std::vector<engine::Accepted>& accepted) { Record(out, accepted); });
  }
}

// Asks command 13 at most once per session, and only when change rows are wanted and the engine
// holds no tag yet. tag_asked_ is set before sending, so a failed ask is not repeated.
void Session::LearnTag() {
  if (!options_.changes || tag_asked_ || !engine_->Held(kTagVariable).empty()) return;
  tag_asked_ = true;
  try {
    engine_->Send(kReadTagCommand, std::nullopt, options_.aborted);  // the engine keeps what it answers
  } catch (const Error&) {  // NOLINT(bugprone-empty-catch): the rows go without the tag
  }
}

// Runs from the engine's callback after an accepted reply, and may first send command 13 through
// LearnTag. Each accepted variable becomes one row. Names that are not module variables get no
// values or unit, and the device id is empty before identity is known.
void Session::Record(const engine::Outcome& out, const std::vector<engine::Accepted>& accepted) {
  LearnTag();
  const Value tag = engine_->Held(kTagVariable);
  std::vector<history::Change> rows;
  for (const engine::Accepted& a : accepted) {
    history::Change row;
    row.at = out.at;
    row.device_id = engine_->identity() ? DeviceIdText(engine_->identity()->device_id) : std::string();
    row.tag = tag.empty() ? std::string() : Trim(tag.AsString());
    row.variable = a.variable;
    bool variable = false;
    {
      methods::HostLookup quiet(host_);
      variable = host_.items().Find(a.variable, kVariableItem) != nullptr;
    }
    if (variable) {
      // An enumeration's entry text for its number ("bar", not 7), else the display form; a
      // value the module cannot show goes as it is rather than not at all.
      auto text = [&](const Value& v) {
        // An empty value gives an empty cell; otherwise the entry text is preferred over the
        // formatted number.
        if (v.empty()) return std::string();
        try {
          const Shown s = ShowValue(a.variable, v);
          return s.text.empty() ? s.display : s.text;
        } catch (const Error&) {
          return v.AsString();
        }
      };
      row.old_value = text(a.before);
      row.new_value = text(a.after);
      row.unit = UnitOf(a.variable);
    }
    row.response_code = out.status.response_code;
    rows.push_back(std::move(row));
  }
  options_.changes(std::move(rows));
}

Session::~Session() = default;

std::string Session::Pick(const std::optional<std::string>& text) const {
  return text ? text::Select(*text, options_.language) : std::string();
}

void Session::Connect() {
  // Identity is asked only once; later calls send nothing.
  if (!engine_->identity()) engine_->Connect(options_.aborted);
}

// The index variable is set first, so the engine builds the request for that element. A
// communication error or a response code that refuses data ends the step with Fail, and the
// message includes the layout's text for the code. Only accepted replies reach Store.
engine::Outcome Session::SendStep(const PlanStep& step) {
  if (!step.index_variable.empty()) host_.values().Set(step.index_variable, step.index_value);
  engine::Outcome out = engine_->Send(step.number, step.transaction, options_.aborted);
  if (out.comm_error()) {
    Fail("command " + std::to_string(step.number) + ": communication error " + Hex(out.status.FirstByte(), 2) + " (" +
         hart::DescribeCommStatus(out.status.comm_status) + ")");
  }
  if (!out.data_accepted()) {
    // The layout is read again only to find the text for this response code.
    layout::CommandLayout layout = layouts_.Read(step.number, step.transaction);
    std::string text = Trim(text::Select(layout.CodeText(out.status.response_code), options_.language));
    Fail("command " + std::to_string(step.number) + " (" + step.command + "): response code " +
         std::to_string(out.status.response_code) + (text.empty() ? "" : ": " + text));
  }
  engine_->Store(out);
  return out;
}

void Session::Execute(const std::vector<PlanStep>& plan) {
  for (const PlanStep& step : plan) SendStep(step);
}

// Gives the first method of the chosen action list only. An unknown variable, or a list that is
// unset or empty, gives "". Any value of which other than the first three selects post-write.
std::string Session::ActionOf(const std::string& variable, const char* which) {
  methods::HostLookup quiet(host_);
  auto def = host_.Variable(variable);
  if (!def) return {};
  std::shared_ptr<IItemRefList> list = std::string(which) == "pre-edit"    ? def->pre_edit
                                       : std::string(which) == "post-edit" ? def->post_edit
                                       : std::string(which) == "post-read" ? def->post_read
                                                                           : def->post_write;
  auto* l = dynamic_cast<ref::ItemRefList*>(list.get());
  if (!l || l->refs.empty()) return {};
  return ref::RefName(l->refs.front());
}

// Without a caller's UI, a dialog the method opens goes to NoDialogs with its message. The method
// is added to ran even when it fails, before Fail ends the call.
void Session::RunAction(const std::string& variable, const char* which, const std::string& method,
                        std::vector<std::string>* ran) {
  if (method.empty()) return;
  methods::NoDialogs no_dialogs(kSource, "a dialog needs a terminal or a script");
  CheckAbort abort(options_.aborted);
  methods::ServiceParts parts;
  parts.ui = options_.ui ? options_.ui : &no_dialogs;
  parts.clock = options_.clock;
  parts.abort = &abort;
  parts.language = options_.language;
  parts.as_action = true;
  methods::RunResult r = Run(method, parts);
  if (ran) ran->push_back(method);
  if (!r.ok) Fail("the " + std::string(which) + " action " + method + " of `" + variable + "` failed: " + r.error);
}

methods::RunResult Session::Run(const std::string& method, methods::ServiceParts parts) {
  // A requested abort lets the send under way finish: the method reaches its abort check
  // and its abort methods still talk to the device. Each send is bounded by the engine's
  // timeout and retries.
  engine::EngineLink link(*engine_, nullptr, &relations_);
  // The link exists only for this call, so each run gets a fresh one over the session's engine and
  // relations.
  parts.link = &link;
  if (!parts.clock) parts.clock = options_.clock;
  return methods::RunMethod(host_, method, parts);
}

// Each unit variable is listed once, in first-needed order; variables without a unit relation add
// nothing.
std::vector<std::string> Session::UnitVariablesOf(const std::vector<std::string>& variables) {
  std::vector<std::string> units;
  for (const auto& v : variables) {
    std::string unit = relations_.UnitVariable(v);
    if (!unit.empty() && !Contains(units, unit)) units.push_back(unit);
  }
  return units;
}

// The relation's unit text comes first. If that text is empty but the variable still has a unit
// variable, the empty text is returned without looking further. Only variables with neither a unit
// text nor a unit variable fall back to the parameter tables.
std::string Session::UnitOf(const std::string& variable) {
  methods::HostLookup quiet(host_);
  std::string unit = Trim(relations_.UnitText(variable, options_.language));
  if (!unit.empty() || !relations_.UnitVariable(variable).empty()) return unit;
  const std::string from_table = ParameterUnitVariable(variable);
  return from_table.empty() ? std::string() : Trim(UnitVariableText(from_table));
}

// The map is built on the first call and kept for the session. Elements of the two arrays pair by
// index: if element 3 of the value array is p and element 3 of the unit array is p_unit, then p
// maps to p_unit. Indices listed in only one array, and elements lacking an index or a reference,
// are dropped.
std::string Session::ParameterUnitVariable(const std::string& variable) {
  if (!parameter_units_) {
    parameter_units_.emplace();
    auto elements = [this](const char* array) {
      std::map<std::int32_t, std::string> by_index;
      auto def = host_.Array(array);
      auto* list = def ? dynamic_cast<ref::ArrayElementList*>(def->elements.get()) : nullptr;
      for (const auto& e : list ? list->elements : std::vector<std::shared_ptr<IArrayElementDef>>{}) {
        auto* element = dynamic_cast<ref::ArrayElementDef*>(e.get());
        if (element && element->index && element->ref) by_index[*element->index] = ref::RefName(element->ref);
      }
      return by_index;
    };
    const auto units = elements(kParameterUnitArray);
    for (const auto& [index, name] : elements(kParameterArray)) {
      auto unit = units.find(index);
      // A parameter listed as its own unit (a mode that names the unit) has none to show.
      if (unit != units.end() && unit->second != name) parameter_units_->emplace(name, unit->second);
    }
  }
  auto it = parameter_units_->find(variable);
  return it == parameter_units_->end() ? std::string() : it->second;
}

// Only enumerated unit variables give text: the description of the entry whose number equals the
// current value. A current value that is not a number matches nothing unless the list has a single
// entry.
std::string Session::UnitVariableText(const std::string& unit) {
  auto def = host_.Variable(unit);
  auto* type = def ? dynamic_cast<ref::TypeSpec*>(def->Type().get()) : nullptr;
  if (!type || type->type_code != kEnumerated) return {};
  const Value current = host_.values().Get(unit);
  // A unit variable with a single entry holds that unit whether or not it was read.
  const bool only_one = type->enum_values.size() == 1;
  for (const auto& [value, entry] : type->enum_values) {
    auto* e = dynamic_cast<ref::EnumValue*>(entry.get());
    if (e && (only_one || (current.is_number() && value.AsDouble() == current.AsDouble()))) return Pick(e->description);
  }
  return {};
}

Shown Session::Show(const std::string& variable) {
  Shown s = ShowValue(variable, host_.values().Get(variable));
  s.state = ref::ValueStateName(host_.values().Info(variable).state);
  return s;
}

Shown Session::ShowValue(const std::string& variable, const Value& value) {
  methods::HostLookup quiet(host_);
  Shown s;
  s.name = variable;
  auto def = host_.Variable(variable);
  if (!def) Fail("the device has no variable `" + variable + "`");
  s.label = def->label ? Trim(Pick(def->label)) : std::string();
  if (s.label.empty()) s.label = variable;
  s.value = value;
  ref::TypeSpec* type = TypeOf(def);
  if (type && type->type_code == kDate && engine::IsRawDate(s.value)) {
    // A date the device holds that is no calendar date: its bytes, and no value.
    s.raw = s.value.AsString();
    s.value = Value();
    s.display = s.raw == engine::kUnsetDate ? "not set" : "invalid";
    s.unit = UnitOf(variable);
    return s;
  }
  // With the default "%G", 2.5 shows as "2.5" and 10000000 as "1E+07".
  s.display = FormatValue(s.value, type && type->display_format ? *type->display_format : "%G");
  // The device id is shown as six hex digits, so 1193046 becomes "0x123456".
  if (variable == kDeviceIdVariable && s.value.is_number() && !s.value.empty()) {
    s.display = DeviceIdText(static_cast<std::uint32_t>(s.value.AsDouble()));
  }
  if (type && !s.value.empty() && s.value.is_number()) {
    const double d = s.value.AsDouble();
    if (type->type_code == kEnumerated) {
      for (const auto& [value, entry] : type->enum_values) {
        auto* ev = dynamic_cast<ref::EnumValue*>(entry.get());
        // When several entries share a number, the last one's text is kept.
        if (value.AsDouble() == d && ev) s.text = Trim(Pick(ev->description));
      }
    } else if (type->type_code == kBitEnumerated) {
      // Joins the description of every mask that has a set bit, so value 5 with masks 1 and 4
      // gives both texts separated by "; ".
      for (const auto& [mask, entry] : type->bit_enum_values) {
        auto* bv = dynamic_cast<ref::BitEnumValue*>(entry.get());
        auto m = static_cast<std::uint32_t>(mask.AsDouble());
        if (bv && (static_cast<std::uint32_t>(d) & m) != 0) {
          s.text += (s.text.empty() ? "" : "; ") + Trim(Pick(bv->description));
        }
      }
    }
  }
  s.unit = UnitOf(variable);
  return s;
}

std::vector<std::string> Session::ConditionsOf(const std::string& variable) {
  // The variables the module looks at while it builds this one (handling, lists, formats).
  std::vector<std::string> names;
  ref::Trace& trace = host_.trace();
  if (trace.recording()) return names;  // somebody else's trace is running
  // The look-ups must reach the trace: no HostLookup here, which would pause it. The
  // diagnostics they write are dropped all the same.
  ref::DiagnosticLog& log = host_.diagnostics();
  // Diagnostic lines written while capturing are cut back to this count afterwards.
  const std::size_t keep = log.lines.size();
  std::vector<std::string> lines = trace.Capture([&] {
    auto def = host_.Variable(variable);
    if (def) def->Type();
  });
  trace.Clear();
  if (log.lines.size() > keep) log.lines.resize(keep);
  const std::string head = "Kernel.LookupVariable(ItemRef(";
  // Only lookup lines count: a line "Kernel.LookupVariable(ItemRef(x,..." gives x. Lines with no
  // comma after the name are skipped, and names keep first-seen order without repeats.
  for (const auto& line : lines) {
    if (line.rfind(head, 0) != 0) continue;
    auto end = line.find(',', head.size());
    if (end == std::string::npos) continue;
    std::string name = line.substr(head.size(), end - head.size());
    if (!Contains(names, name)) names.push_back(name);
  }
  return names;
}

// A value counts as current when it was read or written and is not stale. Edited, never-read and
// stale values are read again when some plan reads them; names no plan reads are skipped without
// complaint.
void Session::ReadCurrent(const std::vector<std::string>& variables) {
  std::vector<std::string> want;
  for (const auto& v : variables) {
    ref::ValueInfo info = host_.values().Info(v);
    bool current = (info.state == ref::ValueState::kRead || info.state == ref::ValueState::kWritten) && !info.stale;
    if (!current && plans_.Readable(v)) want.push_back(v);
  }
  if (!want.empty()) Execute(plans_.ReadPlan(want, nullptr));
}

// Unknown names fail before anything is sent, and then the first unreadable name fails. Unit
// variables are read only if not already current. Each variable's post-read action runs after all
// reads, before any value is shown.
std::vector<Shown> Session::Read(const std::vector<std::string>& variables) {
  std::vector<std::string> unreadable;
  {
    methods::HostLookup quiet(host_);
    for (const auto& v : variables) {
      if (!host_.items().Find(v, kVariableItem)) Fail("the device has no variable `" + v + "`");
    }
  }
  std::vector<PlanStep> plan = plans_.ReadPlan(variables, &unreadable);
  if (!unreadable.empty()) Fail("no command of the device reads `" + unreadable.front() + "`");
  Execute(plan);
  ReadCurrent(UnitVariablesOf(variables));
  for (const auto& v : variables) RunAction(v, "post-read", ActionOf(v, "post-read"), nullptr);
  std::vector<Shown> out;
  out.reserve(variables.size());
  for (const auto& v : variables) out.push_back(Show(v));
  return out;
}

// Only the first call runs a full Read, with its name checks, unit reads and post-read actions.
// Later calls only execute the plan and show. Because the flag belongs to the session, a later
// call with different names also skips the full Read. Later calls send the readable part before
// reporting an unreadable name.
std::vector<Shown> Session::Sample(const std::vector<std::string>& variables) {
  if (!post_read_done_) {
    post_read_done_ = true;
    return Read(variables);
  }
  std::vector<std::string> unreadable;
  Execute(plans_.ReadPlan(variables, &unreadable));
  if (!unreadable.empty()) Fail("no command of the device reads `" + unreadable.front() + "`");
  std::vector<Shown> out;
  out.reserve(variables.size());
  for (const auto& v : variables) out.push_back(Show(v));
  return out;
}

// The dependents relations_ returns for the trigger are read at once if some plan reads them, and
// appended to refreshed. The rest are not read here.
void Session::Refresh(const std::string& trigger, std::vector<std::string>& refreshed) {
  const std::vector<std::string> dependents = relations_.MarkStale(host_.values(), {trigger});
  std::vector<std::string> readable;
  for (const auto& d : dependents) {
    if (plans_.Readable(d)) readable.push_back(d);
  }
  Execute(plans_.ReadPlan(readable, nullptr));
  refreshed.insert(refreshed.end(), readable.begin(), readable.end());
}

// Works in two phases. Every assignment's existence, write plan, validity, handling and value are
// checked before the first send, so one bad entry sends nothing. Then each assignment is written
// in order. A failure in that second phase ends the call after earlier assignments were already
// sent, and no results are returned.
std::vector<WriteResult> Session::Write(const std::vector<std::pair<std::string, std::string>>& assignments) {
  struct Pending {
    std::string name;
    std::string text;
    PlanStep plan;
  };
  std::vector<Pending> pending;
  // Everything is checked before anything is sent.
  for (const auto& [name, text] : assignments) {
    {
      methods::HostLookup quiet(host_);
      if (!host_.items().Find(name, kVariableItem)) Fail("the device has no variable `" + name + "`");
    }
    std::optional<PlanStep> plan = plans_.WritePlan(name);
    if (!plan) Fail("`" + name + "` is read-only: no command of the device writes it");
    pending.push_back({name, text, *plan});
  }
  // Handling, validity and lists follow current values: read what they depend on first.
  std::vector<std::string> conditions;
  for (const auto& p : pending) {
    for (const auto& c : ConditionsOf(p.name)) {
      if (!Contains(conditions, c)) conditions.push_back(c);
    }
    if (!Contains(conditions, p.name)) conditions.push_back(p.name);
    for (const auto& u : UnitVariablesOf({p.name})) {
      if (!Contains(conditions, u)) conditions.push_back(u);
    }
  }
  // Read before validity and handling are computed, so they follow the device's current values.
  ReadCurrent(conditions);
  std::vector<Value> checked;
  for (const auto& p : pending) {
    methods::HostLookup quiet(host_);
    auto def = host_.Variable(p.name);
    VariableDefPtr obj = def;
    // Validity is recomputed now that the conditions are current, and def->valid is read from the
    // same object right after.
    host_.module().ComputeVarValidity(host_.kernel(), host_.model(), p.name, obj);
    if (def->valid == kFalse) Fail("`" + p.name + "` is not valid at the moment");
    // An unset write-handling flag counts as writable.
    if (def->handling_write && !*def->handling_write) Fail("`" + p.name + "` is read-only at the moment");
    ref::TypeSpec* type = TypeOf(def);
    if (!type) Fail("`" + p.name + "` has no type");
    checked.push_back(CheckValue(p.name, p.text, *type, options_.language, layouts_));
  }

  std::vector<WriteResult> results;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    WriteResult r;
    r.variable = p.name;
    r.plan = p.plan;
    r.before = Show(p.name);
    RunAction(p.name, "pre-edit", ActionOf(p.name, "pre-edit"), &r.actions);
    // What else the request carries must be as the device has it. It is read before the
    // edit: the command that reads it may carry this variable too (command 13 returns the
    // tag with the descriptor), and the device's old value must not replace the new one.
    std::vector<std::string> others;
    for (const auto& v : p.plan.request) {
      if (v != p.name && v != p.plan.index_variable) others.push_back(v);
    }
    ReadCurrent(others);
    // Kept so the host's value can be put back if the send throws.
    const Value held = host_.values().Get(p.name);  // what the host had, a date's bytes too
    host_.values().Set(p.name, checked[i]);
    RunAction(p.name, "post-edit", ActionOf(p.name, "post-edit"), &r.actions);
    // Set after the post-edit action, so the request addresses the planned element whatever the
    // action left in the index variable.
    if (!p.plan.index_variable.empty()) host_.values().Set(p.plan.index_variable, p.plan.index_value);
    engine::Outcome out;
    try {
      out = engine_->Send(p.plan.number, p.plan.transaction, options_.aborted);
    } catch (const Error&) {
      // Nothing is known of the device's value: put the host's back.
      if (held.empty()) {
        host_.values().Erase(p.name);
      } else {
        host_.values().SetRead(p.name, held, options_.clock->WallNow());
      }
      throw;
    }
    layout::CommandLayout layout = layouts_.Read(p.plan.number, p.plan.transaction);
    r.device_status = out.status.device_status;
    // On a communication error this holds the first status byte, not a response code; the text is
    // looked up by that same byte.
    r.response_code = out.comm_error() ? out.status.FirstByte() : out.status.response_code;
    r.response_text = Trim(text::Select(layout.CodeText(out.status.FirstByte()), options_.language));
    if (out.comm_error() || !out.data_accepted()) {
      // The host keeps what the device has.
      try {
        // The refused value is replaced by the device's by reading it back. If that read also
        // fails, the held value is put back.
        Execute(plans_.ReadPlan({p.name}, nullptr));
      } catch (const Error&) {
        host_.values().SetRead(p.name, held, options_.clock->WallNow());
      }
      Fail("writing `" + p.name + "` failed: " + (out.comm_error() ? "communication error " : "response code ") +
           std::to_string(r.response_code) + (r.response_text.empty() ? "" : ": " + r.response_text));
    }
    // Warning response types still count as a successful write and are only flagged.
    r.warning = out.response_type == kDataEntryWarning || out.response_type == kMiscWarning;
    engine_->Store(out);
    RunAction(p.name, "post-write", ActionOf(p.name, "post-write"), &r.actions);
    // Dependents are read after the post-write action, so they see whatever the action changed.
    Refresh(p.name, r.refreshed);
    r.after = Show(p.name);
    results.push_back(std::move(r));
  }
  return results;
}

// A depth of 0 or less builds the whole tree. With depth 2, the root is level 0, its submenus at
// level 1 are built, and their own submenus appear as truncated nodes with only a name and label.
MenuNode Session::BuildMenu(const std::string& menu, int depth, std::vector<std::string>& variables, int level) {
  methods::HostLookup quiet(host_);
  auto def = host_.Menu(menu);
  if (!def) Fail("the device has no menu `" + menu + "`");
  MenuNode node;
  node.kind = MenuNode::Kind::kMenu;
  node.name = menu;
  node.label = def->label ? Trim(Pick(def->label)) : std::string();
  if (node.label.empty()) node.label = menu;
  auto* list = dynamic_cast<ref::MenuItemList*>(def->items.get());
  for (const auto& it : list ? list->items : std::vector<std::shared_ptr<IMenuItemDef>>{}) {
    auto* item = dynamic_cast<ref::MenuItemDef*>(it.get());
    if (!item || !item->ref || ref::RefName(item->ref).empty()) continue;  // a reference that found nothing
    const std::string name = ref::RefName(item->ref);
    const std::int32_t kind = ref::RefKind(item->ref);
    auto q = item->qualifiers.find(1);
    const bool qualified_ro = q != item->qualifiers.end() && q->second;
    if (kind == kMenuItem) {
      if (depth > 0 && level + 1 >= depth) {
        MenuNode sub;
        sub.name = name;
        auto sd = host_.Menu(name);
        sub.label = sd && sd->label ? Trim(Pick(sd->label)) : std::string();
        if (sub.label.empty()) sub.label = name;
        sub.truncated = true;
        node.items.push_back(std::move(sub));
      } else {
        node.items.push_back(BuildMenu(name, depth, variables, level + 1));
      }
    } else if (kind == kVariableItem) {
      auto var = host_.Variable(name);
      // Variables and methods that are missing or invalid right now are left out, and items of
      // other kinds are skipped.
      if (!var) continue;
      VariableDefPtr obj = var;
      host_.module().ComputeVarValidity(host_.kernel(), host_.model(), name, obj);
      if (var->valid == kFalse) continue;
      MenuNode v;
      v.kind = MenuNode::Kind::kVariable;
      v.name = name;
      v.label = var->label ? Trim(Pick(var->label)) : std::string();
      if (v.label.empty()) v.label = name;
      v.read_only = qualified_ro || (var->handling_write && !*var->handling_write);
      // Each shown variable is collected once, across every submenu, for Menu's read.
      if (!Contains(variables, name)) variables.push_back(name);
      node.items.push_back(std::move(v));
    } else if (kind == kMethodItem) {
      auto m = host_.Method(name);
      if (!m) continue;
      MethodDefPtr obj = m;
      host_.module().ComputeMethodValidity(host_.kernel(), host_.model(), name, obj);
      if (m->valid == kFalse) continue;
      MenuNode v;
      v.kind = MenuNode::Kind::kMethod;
      v.name = name;
      v.label = m->label ? Trim(Pick(m->label)) : std::string();
      if (v.label.empty()) v.label = name;
      node.items.push_back(std::move(v));
    }
  }
  return node;
}

void Session::FillValues(MenuNode& node) {
  if (node.kind == MenuNode::Kind::kVariable) node.value = Show(node.name);
  for (auto& child : node.items) FillValues(child);
}

MenuNode Session::Menu(const std::string& menu, int depth, bool read_values) {
  std::vector<std::string> variables;
  // This first build only learns which variables are shown; its tree is dropped.
  BuildMenu(menu, depth, variables, 0);  // which variables it shows
  if (read_values) {
    std::vector<std::string> readable;
    for (const auto& v : variables) {
      if (plans_.Readable(v)) readable.push_back(v);
    }
    // Every readable shown variable is read, current or not; only the unit variables go through
    // ReadCurrent.
    Execute(plans_.ReadPlan(readable, nullptr));
    ReadCurrent(UnitVariablesOf(variables));
  }
  // Built again: validity, handling and conditional items follow the values just read.
  variables.clear();
  MenuNode node = BuildMenu(menu, depth, variables, 0);
  FillValues(node);
  return node;
}

// Command 48 is sent directly, not through a plan. command48 rebuilds the reply's bytes from the
// layout: constants as they are, and each unmasked variable field encoded again from the received
// value, leaving out the response code and device status. Then every set bit of device_status and
// of each bit-enumerated reply variable becomes a StatusBit with its text and class names.
StatusResult Session::Status() {
  StatusResult result;
  std::vector<PlanStep> plan;
  engine::Outcome out = engine_->Send(48, std::nullopt, options_.aborted);
  if (out.comm_error()) {
    Fail("command 48: communication error " + Hex(out.status.FirstByte(), 2) + " (" +
         hart::DescribeCommStatus(out.status.comm_status) + ")");
  }
  layout::CommandLayout layout = layouts_.Read(48);
  if (!out.data_accepted()) {
    std::string text = Trim(text::Select(layout.CodeText(out.status.response_code), options_.language));
    Fail("command 48: response code " + std::to_string(out.status.response_code) + (text.empty() ? "" : ": " + text));
  }
  engine_->Store(out);
  result.device_status = out.status.device_status;
  result.malfunction = (result.device_status & kMalfunction) != 0;
  // The reply's bytes as the device sent them, field by field.
  std::vector<std::string> bit_variables{"device_status"};
  for (const layout::Field& f : layout.reply) {
    if (f.kind == layout::FieldKind::kConstant) {
      result.command48.push_back(static_cast<std::uint8_t>(f.constant));
      continue;
    }
    if (f.variable.empty() || f.variable == "response_code" || f.variable == "device_status") continue;
    Value v;
    // The last received value with this name wins; a field absent from the reply encodes an empty
    // value.
    for (const auto& [n, value] : out.received) {
      if (n == f.variable) v = value;
    }
    // Masked fields add no bytes here.
    if (f.mask == 0) {
      engine::EncodeValue(f, v, result.command48);
    }
    if (f.type_code == kBitEnumerated && !Contains(bit_variables, f.variable)) bit_variables.push_back(f.variable);
  }
  methods::HostLookup quiet(host_);
  for (const auto& name : bit_variables) {
    auto def = host_.Variable(name);
    ref::TypeSpec* type = TypeOf(def);
    if (!type) continue;
    // Bits are read from the host's store, which Store has just updated from this reply.
    auto value = static_cast<std::uint32_t>(host_.values().Get(name).AsDouble());
    for (const auto& [mask, entry] : type->bit_enum_values) {
      auto m = static_cast<std::uint32_t>(mask.AsDouble());
      auto* bv = dynamic_cast<ref::BitEnumValue*>(entry.get());
      if (!bv || (value & m) == 0) continue;
      StatusBit bit;
      bit.variable = name;
      bit.mask = m;
      bit.text = Trim(Pick(bv->description));
      if (auto* set = dynamic_cast<ref::StatusClassSet*>(bv->status_classes.get())) {
        for (std::int32_t c : set->classes) bit.classes.push_back(StatusClassName(c, options_.language));
      }
      result.bits.push_back(std::move(bit));
    }
  }
  return result;
}

// A variable whose description allows more than one value, or a value outside 0..255, gives no
// constraint, and DeviceMismatch then skips that comparison.
DeviceKind DescribedDevice(ref::Host& host) {
  methods::HostLookup quiet(host);
  // The one value a variable's description allows: its list's only entry, else the bounds of
  // its only range when they meet.
  auto only = [&](const char* variable) -> std::optional<std::uint8_t> {
    auto def = host.Variable(variable);
    auto* type = def ? dynamic_cast<ref::TypeSpec*>(def->Type().get()) : nullptr;
    if (!type) return std::nullopt;
    std::optional<Value> one;
    if (type->enum_values.size() == 1) {
      one = type->enum_values.front().first;
    } else if (type->enum_values.empty() && type->ranges.size() == 1) {
      const auto& range = type->ranges.begin()->second;
      if (range.min && range.max && *range.min == *range.max) one = range.min;
    }
    if (!one || one->empty() || !one->is_number()) return std::nullopt;
    const double v = one->AsDouble();
    if (v < 0 || v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(v);
  };
  return {.manufacturer_id = only("manufacturer_id"),
          .device_type = only("device_type"),
          .device_revision = only("transmitter_revision")};
}

// Compares manufacturer, device type and revision in that order, reporting only the first
// difference. Fields the module does not pin are not compared. Device 0x11 against a module for
// 0x22 gives "manufacturer 0x11, this module describes 0x22".
std::string DeviceMismatch(const hart::Identity& device, const DeviceKind& want) {
  if (want.manufacturer_id && device.manufacturer_id != *want.manufacturer_id) {
    return "manufacturer " + ManufacturerCode(device.manufacturer_id) + ", this module describes " +
           ManufacturerCode(*want.manufacturer_id);
  }
  if (want.device_type && device.device_type != *want.device_type) {
    return "device type " + std::to_string(device.device_type) + ", this module describes " +
           std::to_string(*want.device_type);
  }
  if (want.device_revision && device.transmitter_revision != *want.device_revision) {
    return "device revision " + std::to_string(device.transmitter_revision) + ", this module describes " +
           std::to_string(*want.device_revision);
  }
  return {};
}

std::string NotThisDevice(const std::string& mismatch) {
  return "the device is not the one this module describes: " + mismatch + " (--force to go on)";
}

std::string ManufacturerCode(std::uint32_t id) { return Hex(id, 2); }

std::string DeviceIdText(std::uint32_t id) { return Hex(id, 6); }

// The expected kind is worked out from the module once and kept in options_. With force, a
// mismatch is returned instead of ending the call.
std::string Session::CheckDevice(bool force) {
  Connect();
  if (!options_.expected) options_.expected = DescribedDevice(host_);
  std::string mismatch = DeviceMismatch(*engine_->identity(), *options_.expected);
  if (!mismatch.empty() && !force) Fail(NotThisDevice(mismatch));
  return mismatch;
}

// Commands 13, 12 and 16 are sent in that order. With a matching device any failure ends the call.
// With a forced foreign device, failures are collected, unless an abort was asked for, so it still
// shows what it answered. Fields are listed only for names the module defines.
IdentifyResult Session::Identify(bool force) {
  IdentifyResult result;
  result.mismatch = CheckDevice(force);
  result.matches = result.mismatch.empty();
  result.identity = *engine_->identity();
  for (std::int32_t command : {13, 12, 16}) {
    PlanStep step;
    step.number = command;
    step.command = layouts_.CommandName(command);
    layout::CommandLayout layout = layouts_.Read(command);
    step.transaction = layout.transaction;
    try {
      SendStep(step);
    } catch (const Error& e) {
      // This module's device must answer all of them; another one shows what it has.
      if (result.matches || (options_.aborted && options_.aborted())) throw;
      result.missing.push_back(e.description());
    }
  }
  for (const char* name : {"manufacturer_id", "device_type", "universal_revision", "transmitter_revision",
                           "software_revision", "hardware_revision", kDeviceIdVariable, kTagVariable, "descriptor",
                           "date", "message", "final_assembly_number"}) {
    if (host_.items().Find(name, kVariableItem)) result.fields.push_back(Show(name));
  }
  return result;
}

// Builds its own layout reader and, for each address, a fresh engine with no retries and the given
// timeout, so no session state is involved. A reply to command 0 marks the address as answered
// even if the tag request then fails, leaving an error beside the identity. Abort is checked
// before each address and after each failure.
std::vector<ScanEntry> Session::Scan(ref::Host& host, hart::Transport& transport, int first, int last,
                                     std::chrono::milliseconds timeout, const hart::AbortCheck& aborted,
                                     hart::MasterRole master, const std::function<void(int address)>& progress) {
  std::vector<ScanEntry> entries;
  layout::LayoutReader layouts(host);
  for (int a = first; a <= last; ++a) {
    if (aborted && aborted()) Fail("scan aborted at address " + std::to_string(a));
    if (progress) progress(a);
    ScanEntry e;
    e.address = static_cast<std::uint8_t>(a);
    engine::Engine engine(layouts, transport,
                          {.master = master, .polling_address = e.address, .retries = 0, .timeout = timeout});
    try {
      engine.Connect(aborted);
      e.answered = true;
      e.identity = *engine.identity();
      engine::Outcome tag = engine.Send(13, std::nullopt, aborted);
      for (const auto& [n, v] : tag.received) {
        if (n == kTagVariable) e.tag = Trim(v.AsString());
      }
    } catch (const Error& err) {
      e.error = err.description();
      if (aborted && aborted()) throw;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace gnx::session
