#include "web/method_runs.h"

namespace gnx::web {

struct MethodRuns::State {
  DeviceHub& hub;
  Dialogs& dialogs;
};

MethodRuns::MethodRuns(DeviceHub& hub, Dialogs& dialogs) : state_(std::make_unique<State>(State{hub, dialogs})) {}
MethodRuns::~MethodRuns() = default;
std::vector<Route> MethodRuns::Routes() { return {}; }
void MethodRuns::AbortAndWait(std::chrono::milliseconds) {}

}  // namespace gnx::web
