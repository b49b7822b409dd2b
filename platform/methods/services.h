// The host's method services: what a MethodContext reaches outside the value store.
//
// A method talks to the user through a UserInterface, to the device through a DeviceLink,
// waits through a hart::Clock and learns of an abort from an AbortSource. Each is an
// abstract class so a host (terminal, script, test) plugs in its own; a run nobody watches
// (a script, a test) waits on a hart::ManualClock, which spends no time and notes every delay.
//
// MethodServices ties them to one reference host: installed, it is the factory behind
// ComponentModel.CreateMethodContext, and it keeps the rules that span contexts.
//
// When a method ends. The module holds its context only while the body runs and keeps no
// reference afterwards, so the context handed to the module ends (MethodContext::End) when
// the module lets go of it: an abort method's context ends when that abort method returns,
// before the next one starts. Whoever runs ExecuteMethodBody calls EndAll afterwards, also
// when the body failed, so a context the module did not let go of still ends. The services
// keep a context only while it is open: an ended one lives on only as long as the module
// holds it, so a long session does not gather them.
//
// Values. A method's assignments are written to the value store at once (the module and
// the kernel read them back through it) and noted with the value they replaced. When the
// method ends without save_values they are put back. save_values keeps what the method has
// assigned so far; later assignments are noted afresh. A value the device sent, or one a
// method saved, is never put back by any method still running (not even by the method
// that started an abort method which saved it).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gnx/host.h"
#include "gnx/value.h"
#include "hart/clock.h"
#include "platform/layout/layout.h"
#include "platform/reference/host.h"

namespace gnx::methods {

class MethodContext;
class TranscriptSink;

// ---- The pluggable parts --------------------------------------------------------------

// What a dialog shows: the prompt in the user's language with every %{n} filled in, and
// the method's latest locals (may be null).
struct Prompt {
  std::string text;
  KeyedCollectionPtr locals;
};

// A device variable offered for editing.
struct VariableView {
  std::string name;
  std::string label;            // in the user's language; the name when the module gives none
  Value value;                  // the current value
  std::int32_t type_code = -1;  // TypeCode, -1 when the module gives no type
  std::string unit;             // constant unit, may be empty
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // Returns once the user has confirmed.
  virtual void Acknowledge(const Prompt& prompt) = 0;
  // Shown for the length of a delay; the waiting itself is the Clock's.
  virtual void ShowDelay(std::int32_t seconds, const Prompt& prompt) = 0;
  // The 0-based index chosen.
  virtual std::int32_t SelectFromList(const Prompt& prompt, const std::vector<std::string>& options) = 0;
  // The new value, or nothing when the user cancels. The value need not carry the
  // variable's type; the context converts it.
  virtual std::optional<Value> EditDeviceVariable(const Prompt& prompt, const VariableView& variable) = 0;
  // The new value, or nothing when the user cancels.
  virtual std::optional<float> EditLocalFloat(const Prompt& prompt, float current) = 0;
  // `text` is the response code's text from the command's description (user's language).
  virtual void ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) = 0;
};

// One command sent to the device.
struct Exchange {
  std::int32_t command = 0;
  std::string command_name;
  std::int32_t transaction = 0;
  bool explicit_transaction = false;  // send_command_trans; a plain send takes the first transaction
  // The variables the request carries, in layout order, with their current values.
  std::vector<std::pair<std::string, Value>> request;
  // The variables the reply layout carries, in layout order.
  std::vector<std::string> reply;
  // The whole layout as the engine's layout reader computed it for this send: every field
  // with its kind, flags, type and size.
  std::shared_ptr<const layout::CommandLayout> layout;
};

// What came back: the response code, the status bytes after it and the values received.
struct Reply {
  std::uint8_t response_code = 0;
  std::vector<std::uint8_t> status;  // device status and any further status bytes
  std::vector<std::pair<std::string, Value>> values;
  // Set by a link that decodes the wire: the values already carry their variables' types.
  bool typed = false;
  // The variables the device accepted (a write that succeeded), marked written once stored.
  std::vector<std::string> written;
  // When the reply came; the time of storing when not given.
  std::optional<std::chrono::system_clock::time_point> read_at;
};

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;
  virtual Reply Transact(const Exchange& exchange) = 0;
};

class AbortSource {
 public:
  virtual ~AbortSource() = default;
  // True once an abort has been requested; stays true.
  virtual bool Requested() = 0;
};

// An abort source that never requests an abort, or one set by hand.
class ManualAbort final : public AbortSource {
 public:
  bool Requested() override { return requested_; }
  void Request() { requested_ = true; }

 private:
  bool requested_ = false;
};

// The status buffer after a send: response code, then the status bytes, padded with zeros.
inline constexpr std::int32_t kStatusBufferLength = 3;

// The code that opens the device's software locking, unless GNX_RELEASE_CODE says another.
inline constexpr std::int32_t kDefaultReleaseCode = 839;

// The setting GNX_RELEASE_CODE (a decimal integer), else kDefaultReleaseCode. Transcripts
// never show it.
std::int32_t ReleaseCodeFromEnvironment();

// ---- The services of one host ----------------------------------------------------------

using ref::HostLookup;

struct ServiceParts {
  UserInterface* ui = nullptr;
  DeviceLink* link = nullptr;
  hart::Clock* clock = nullptr;  // hart::SystemTime() when null
  AbortSource* abort = nullptr;
  TranscriptSink* transcript = nullptr;  // optional
  std::string language = "en";
  std::int32_t release_code = kDefaultReleaseCode;
  // The method runs as an action of an edit or a read (pre-/post-edit, post-read,
  // post-write): its assignments belong to that edit or read, which the host commits, so
  // they stay when the method ends whether or not it calls save_values.
  bool as_action = false;
};

class MethodServices {
 public:
  // The user interface, the link and the abort source are required. Does not install itself.
  MethodServices(ref::Host& host, ServiceParts parts);
  ~MethodServices();
  MethodServices(const MethodServices&) = delete;
  MethodServices& operator=(const MethodServices&) = delete;

  // Makes these services the host's method-context factory (and Uninstall undoes it).
  void Install();
  void Uninstall();

  // A new context for one invocation of `method`, as CreateMethodContext hands it to the
  // module: the context ends when the last copy of the returned pointer is released.
  MethodContextPtr CreateContext(const HostObjectPtr& obj, const std::string& method);

  // Ends every context still open, the latest first.
  void EndAll();

  // The contexts not ended yet, in creation order.
  const std::vector<std::shared_ptr<MethodContext>>& open() const { return open_; }

  // What a run's first context (the method the user started) left: its method record, and
  // once it has ended, its abort list and whether the module asked for that list (and so
  // ran the abort methods itself). Kept until the next run starts; the context itself is not.
  struct FirstContext {
    bool made = false;
    bool ended = false;
    HostObjectPtr obj;
    std::vector<std::string> abort_methods;
    bool abort_methods_asked = false;
  };
  // A run starts: the next context made is its first.
  void BeginRun() { first_ = {}; }
  const FirstContext& first() const { return first_; }

  ref::Host& host() { return host_; }
  const ServiceParts& parts() const { return parts_; }
  hart::Clock& clock() const { return *parts_.clock; }

  // ---- used by MethodContext ----

  // The 16-bit identifier of a variable (1-based position among the registered variables),
  // or 0 when the item table holds no such variable; and back.
  std::int16_t VarIdOf(const std::string& variable) const;
  std::string VariableOfId(std::int32_t id) const;
  bool HasVariable(const std::string& variable) const;
  bool HasMethod(const std::string& method) const;

  // The name of the command with this number, or "" when the module describes none.
  std::string CommandName(std::int32_t number);

  // Stores values the device sent: no running method will put them back.
  // `at` is when they were read (the clock's wall time when not given); `written` were
  // accepted by the device.
  void StoreDeviceValues(const std::vector<std::pair<std::string, Value>>& values,
                         std::optional<std::chrono::system_clock::time_point> at = std::nullopt,
                         const std::vector<std::string>& written = {});
  // The layouts of this host's commands: the one layout reader methods send through.
  layout::LayoutReader& layouts() { return layouts_; }
  // A method saved these variables: no other running method will put them back.
  void Saved(const MethodContext& by, const std::vector<std::string>& variables);
  void Closed(const MethodContext& context);
  // Hands one event to the transcript, if there is one.
  void Emit(const nlohmann::ordered_json& event);

 private:
  void ForgetPriors(const MethodContext* except, const std::string& variable);

  ref::Host& host_;
  ServiceParts parts_;
  bool installed_ = false;
  std::vector<std::shared_ptr<MethodContext>> open_;  // in creation order
  FirstContext first_;
  const MethodContext* first_open_ = nullptr;  // the run's first context while it is open
  layout::LayoutReader layouts_;
  // What a context holds to reach these services: it goes with them, so a context the
  // module keeps after the services are gone finds none.
  std::shared_ptr<MethodServices*> self_ = std::make_shared<MethodServices*>(this);

  friend class MethodContext;
};

}  // namespace gnx::methods
