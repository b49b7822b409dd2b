// A data set against the module, without a device: the checks every loaded value passes,
// the offline menus with the file's values, and offline edits.
//
//   dataset::ModuleFacts facts = dataset::ReadModuleFacts(module.kernel_information());
//   dataset::Dataset d = dataset::LoadDataset("plant.json", host, "en");   // read, then checked
//   dataset::OfflineView view(host, d, "en");
//   session::MenuNode tree = view.Menu(facts.offline_menu);
//   auto changes = dataset::SetOffline(d, host, facts, {{"pressure_damping", "2.5"}}, "en");
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gnx/plugin.h"
#include "platform/dataset/dataset.h"
#include "platform/reference/host.h"
#include "platform/session/session.h"

namespace gnx::dataset {

// What the module says about itself and the menus it binds to the host's standard entries.
struct ModuleFacts {
  std::string upload_menu;    // entry 1: what an upload reads and a download writes
  std::string print_offline;  // entry 2
  std::string print_online;   // entry 3
  std::string trend_menu;     // entry 4: the values a trend follows
  std::string offline_menu = "OfflineMenuDTM";
  std::string server_name;  // the library's name
  std::string version;      // without the leading blank
  std::string manufacturer;
  std::string device_name;
};
ModuleFacts ReadModuleFacts(IKernelInformation& info);

// The variables of a menu and the menus below it, each once in the order first met;
// `read_only` when any place qualifies it read-only. Throws gnx::Error for a menu the module
// does not have.
struct ListedVariable {
  std::string name;
  bool read_only = false;
};
std::vector<ListedVariable> MenuVariables(ref::Host& host, const std::string& menu);

// The variables that give the units of `variables` (unit relations), each once.
std::vector<std::string> UnitVariables(ref::Host& host, const std::vector<std::string>& variables);

// Makes `dataset`'s values the host's current values (as edited values).
void LoadValues(ref::Host& host, const Dataset& dataset);

// Checks every value against the module, with the data set's own values current (lists and
// handling follow them): the name is a variable of the device, type and size are the
// variable's, the value lies in its ranges and lists and the wire takes it; the range
// values of the module's variable collections lie within the sensor limits the file holds
// beside them. Throws gnx::Error "SOURCE: `variable`: ..." naming the limit. Leaves the
// values loaded in `host`.
void ValidateDataset(const Dataset& dataset, ref::Host& host, const std::string& source, const std::string& language);

// ReadDatasetFile, then ValidateDataset.
Dataset LoadDataset(const std::string& path, ref::Host& host, const std::string& language);

// The data set as a host shows it offline: a session over no device, the values from the
// file.
class OfflineView {
 public:
  OfflineView(ref::Host& host, const Dataset& dataset, const std::string& language);
  ~OfflineView();
  OfflineView(const OfflineView&) = delete;
  OfflineView& operator=(const OfflineView&) = delete;

  // The menu tree with the file's values (variables the file lacks have none).
  session::MenuNode Menu(const std::string& menu);
  session::Shown Show(const std::string& variable);
  session::Session& session() { return *session_; }

 private:
  std::unique_ptr<hart::Transport> none_;
  std::unique_ptr<session::Session> session_;
};

struct OfflineChange {
  std::string variable;
  session::Shown before;
  session::Shown after;
  std::vector<std::string> actions;  // edit actions run
  // A value the edit converted because the unit it follows changed: that unit variable
  // ("" for an assignment). `removed` when it was a reading no command writes that does not
  // convert to the new unit: the file no longer holds it.
  std::string follows;
  bool removed = false;
};

// Edits `dataset` as a host edits offline: each NAME=VALUE must name a variable of the
// offline menus (`facts.offline_menu`, `facts.print_offline`) that they do not mark
// read-only and that is writable now; the value passes the checks of an online write; the
// variable's pre-edit and post-edit actions run. Values the actions change that the file
// holds change with them. When an edit changes a unit variable (the unit of a unit
// relation), the values the file holds that follow it are converted to the new unit
// (ConvertUnit), each then checked like a write and listed as a change of its own after the
// assignment's; a unit that does not convert, or a converted value out of its range or
// beyond a float, refuses the edit (a reading no command writes is dropped instead). Numbers
// are never relabelled. Assignments apply in order (a later one is checked against the
// lists an earlier one chose) and the result is checked as a whole (ValidateDataset); on an
// error `dataset` is left as it was.
std::vector<OfflineChange> SetOffline(Dataset& dataset, ref::Host& host, const ModuleFacts& facts,
                                      const std::vector<std::pair<std::string, std::string>>& assignments,
                                      const std::string& language);

// The entry text of an enumeration's value (set bits of a bit enumeration joined by "; ")
// in `language`; "" when none.
std::string EnumText(ref::Host& host, const std::string& variable, const Value& value, const std::string& language);

}  // namespace gnx::dataset
