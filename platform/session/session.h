// A session with one device: what a commissioning engineer does with the device description
// once connected. Identify the device, read and write variables as a host edits them, walk
// the menus with live values, check the status, watch values and run methods with the
// command engine as the device link.
//
//   session::Session s(host, transport, {.language = "de"});
//   auto id = s.Identify();                      // commands 0, 13, 12, 16
//   auto shown = s.Read({"pressure_damping"});   // through the read plans, post-read actions
//   auto done = s.Write({{"pressure_damping", "2.5"}});
//
// Every operation throws gnx::Error with one clear line when it cannot do what was asked;
// a bad request (unknown variable, value out of range, read-only variable) fails before
// anything is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gnx/value.h"
#include "hart/clock.h"
#include "hart/transport.h"
#include "platform/engine/engine.h"
#include "platform/engine/relations.h"
#include "platform/history/history.h"
#include "platform/methods/runner.h"
#include "platform/methods/services.h"
#include "platform/reference/host.h"
#include "platform/session/plans.h"

namespace gnx::session {

// A kind of device: what command 0 tells of it. A part left open matches any device.
struct DeviceKind {
  std::optional<std::uint8_t> manufacturer_id;
  std::optional<std::uint8_t> device_type;
  std::optional<std::uint8_t> device_revision;
};

// The device the loaded module describes, as its own description of command 0's variables
// says: the one manufacturer and the one device type their lists offer, the one revision the
// revision's range allows. A part the module leaves open (several entries, a wider range, no
// such variable) stays open.
DeviceKind DescribedDevice(ref::Host& host);

// The menus a device description names as its roots, online and offline: names every
// description gives them (its standard menu entries bind other menus).
inline constexpr const char* kOnlineRoot = "root_menu";
inline constexpr const char* kOfflineRoot = "offline_root_menu";

struct SessionOptions {
  std::string language = "en";
  engine::EngineOptions engine;
  hart::AbortCheck aborted;  // Ctrl-C; polled in every wait
  // For the actions around a read or an edit; an action that asks for a dialog without one
  // fails naming the action.
  methods::UserInterface* ui = nullptr;
  // The session's time: a method's delays, and the stamps of what is read unless the engine
  // options name a clock of their own. hart::SystemTime() when null.
  hart::Clock* clock = nullptr;
  std::optional<DeviceKind> expected;  // the module's own (DescribedDevice) when not given
  // Every change the device accepts through this session, whatever asked for it (a write, a
  // download, a loop test, a reset, a method's sends), as history rows: when, the device's
  // id and tag, the variable, its old and new value as shown, the unit and the response
  // code; the verb and the user are the receiver's to fill. Called once the device answered;
  // it must not throw (what it throws is noted in the outcome, and the change stays done).
  std::function<void(std::vector<history::Change>)> changes;
};

// One variable as a host shows it.
struct Shown {
  std::string name;
  std::string label;  // the user's language; the name when the module gives none
  Value value;        // empty for a date that is no calendar date (see `raw`)
  // The value as its display format says (blanks around it dropped); for a date that is no
  // calendar date "not set" (00 00 00, a date never set) or "invalid".
  std::string display;
  std::string text;   // an enumeration's entry text; set bits of a bit enumeration joined by "; "
  std::string unit;   // from the unit relation, else the constant unit
  std::string state;  // "read", "written", "edited", "never read"
  std::string raw;    // the bytes of a date that is no calendar date, as hex: "00 00 00"; else ""
};

struct IdentifyResult {
  hart::Identity identity;
  std::vector<Shown> fields;  // maker, device type, revisions, id, tag, descriptor, date, message, assembly
  bool matches = false;
  std::string mismatch;  // why it is not this module's device
  // What a device gone on with (--force) could not give: "command 16: response code 64: ...".
  std::vector<std::string> missing;
};

struct WriteResult {
  std::string variable;
  Shown before;
  Shown after;
  std::int32_t response_code = 0;
  std::string response_text;  // the code's text in the user's language
  bool warning = false;
  // The device-status byte of the reply (the OR of the replies when the write sent more
  // than one command): 0x80 malfunction, 0x08 loop current fixed and so on.
  std::uint8_t device_status = 0;
  PlanStep plan;
  std::vector<std::string> actions;    // the actions run, in order
  std::vector<std::string> refreshed;  // dependents read again
};

struct MenuNode {
  enum class Kind { kMenu, kVariable, kMethod };
  Kind kind = Kind::kMenu;
  std::string name;
  std::string label;
  bool read_only = false;
  std::optional<Shown> value;   // a variable's
  std::vector<MenuNode> items;  // a menu's, down to the depth asked
  bool truncated = false;       // a menu below the depth asked
};

struct StatusBit {
  std::string variable;
  std::uint32_t mask = 0;
  std::string text;
  std::vector<std::string> classes;  // status class names, the user's language
};

struct StatusResult {
  std::uint8_t device_status = 0;
  std::vector<std::uint8_t> command48;  // the reply's data after the two status bytes
  std::vector<StatusBit> bits;          // device status first, then the bytes of command 48
  bool malfunction = false;             // device status bit 0x80
};

struct ScanEntry {
  std::uint8_t address = 0;
  bool answered = false;
  hart::Identity identity;
  std::string tag;
  std::string error;  // when it did not answer
};

class Session {
 public:
  Session(ref::Host& host, hart::Transport& transport, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Command 0, the first time: the identity it teaches serves every later command. Throws
  // when no device answers.
  void Connect();
  // Command 0 (as Connect), then whether the device that answers is the one the module
  // describes: "" when it is, else what differs. Unless `force`, another device is an error
  // (NotThisDevice) before anything else is sent.
  std::string CheckDevice(bool force);
  // Command 0 decides whether it is this module's device (an error unless `force`); then
  // commands 13, 12 and 16. For another device gone on with `force`, what it does not answer
  // is listed in `missing` instead of failing.
  IdentifyResult Identify(bool force = false);

  // Reads through the read plans, one transaction for all it carries, then runs each
  // variable's post-read action. Unknown or unreadable variables fail before anything is
  // sent.
  std::vector<Shown> Read(const std::vector<std::string>& variables);

  // Edits and writes each NAME=VALUE as a host does; every value is checked before the
  // first is sent.
  std::vector<WriteResult> Write(const std::vector<std::pair<std::string, std::string>>& assignments);

  // The menu tree below `menu` to `depth` levels (0: unlimited), values read from the device
  // unless `read_values` is false.
  MenuNode Menu(const std::string& menu, int depth, bool read_values);

  // Command 48 with the device status.
  StatusResult Status();

  // One reading of `variables` (Read without the actions again after the first).
  std::vector<Shown> Sample(const std::vector<std::string>& variables);

  // Runs a method with the engine as the device link; parts.link is set here.
  methods::RunResult Run(const std::string& method, methods::ServiceParts parts);

  // How a host shows the current value, without reading it.
  Shown Show(const std::string& variable);
  // How a host shows `value` of `variable` (its state left empty).
  Shown ShowValue(const std::string& variable, const Value& value);

  // With a changes receiver: reads the device's tag (command 13) unless it is known, for the
  // rows of the changes to come. Before a change after which the device may not answer for
  // a while (a reset); a tag that cannot be read leaves the rows' tag empty.
  void LearnTag();

  // Polls addresses first..last, each with `timeout`, as `master`; `progress` is told before each.
  static std::vector<ScanEntry> Scan(ref::Host& host, hart::Transport& transport, int first, int last,
                                     std::chrono::milliseconds timeout, const hart::AbortCheck& aborted,
                                     hart::MasterRole master, const std::function<void(int address)>& progress);

  // One planned transaction: the index set, sent, checked (a communication error or an
  // error response code throws naming the command) and stored.
  engine::Outcome SendStep(const PlanStep& step);
  // The method a variable names as its "pre-edit", "post-edit", "post-read" or "post-write"
  // action, "" when none; RunAction runs it as such (nothing when `method` is empty).
  std::string ActionOf(const std::string& variable, const char* which);
  void RunAction(const std::string& variable, const char* which, const std::string& method,
                 std::vector<std::string>* ran);

  // The language of labels, texts and messages from here on (one session serving users of
  // several languages switches it before each of them).
  void set_language(const std::string& language) { options_.language = language; }
  const std::string& language() const { return options_.language; }

  engine::Engine& engine() { return *engine_; }
  hart::Clock& clock() { return *options_.clock; }
  Plans& plans() { return plans_; }
  ref::Host& host() { return host_; }
  layout::LayoutReader& layouts() { return layouts_; }

 private:
  void Execute(const std::vector<PlanStep>& plan);
  void Record(const engine::Outcome& outcome, const std::vector<engine::Accepted>& accepted);
  std::vector<std::string> ConditionsOf(const std::string& variable);
  std::vector<std::string> UnitVariablesOf(const std::vector<std::string>& variables);
  std::string UnitOf(const std::string& variable);
  // The variable that holds `variable`'s unit in the module's parameter tables, "" when none.
  std::string ParameterUnitVariable(const std::string& variable);
  // A unit variable's entry text for its current value (or its only entry).
  std::string UnitVariableText(const std::string& unit);
  void ReadCurrent(const std::vector<std::string>& variables);
  void Refresh(const std::string& trigger, std::vector<std::string>& refreshed);
  MenuNode BuildMenu(const std::string& menu, int depth, std::vector<std::string>& variables, int level);
  void FillValues(MenuNode& node);
  std::string Pick(const std::optional<std::string>& text) const;

  ref::Host& host_;
  hart::Transport& transport_;
  SessionOptions options_;
  layout::LayoutReader layouts_;
  std::unique_ptr<engine::Engine> engine_;
  Plans plans_;
  engine::Relations relations_;
  bool post_read_done_ = false;
  bool tag_asked_ = false;                                             // LearnTag tried the device once
  std::optional<std::map<std::string, std::string>> parameter_units_;  // built at the first look-up
};

// What differs between the device that answered command 0 and `want`, "" when nothing:
// "manufacturer 0x26, this module describes 0x5A".
std::string DeviceMismatch(const hart::Identity& device, const DeviceKind& want);
// The error for a device that is not this module's, naming --force.
std::string NotThisDevice(const std::string& mismatch);
// A manufacturer code as every message shows it: "0x5A".
std::string ManufacturerCode(std::uint32_t id);
// A device id as the device's label shows it, six hex digits: "0x0A1B2C".
std::string DeviceIdText(std::uint32_t id);

// The name of a status class in the user's language; "class N" for a code it does not know.
std::string StatusClassName(std::int32_t code, const std::string& language);

// A value the user typed (`text`, read by values::ParseValue) checked as a write checks it:
// against the variable's type and size, its ranges, its enumeration (an entry may be named by
// its text in `language`) or bit list, its index values and what the wire takes; the value
// in the form the device sends. Throws gnx::Error naming the variable and the limit.
Value CheckValue(const std::string& variable, const std::string& text, ref::TypeSpec& type, const std::string& language,
                 layout::LayoutReader& layouts);

// The value as a display format ("%G", ".4f", "6.1f", "4d", "10u") shows it.
std::string FormatValue(const Value& value, const std::string& format);

}  // namespace gnx::session
