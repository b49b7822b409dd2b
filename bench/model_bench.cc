// How long a host waits for the module: completing items, one by one and the whole model.
#include <benchmark/benchmark.h>

#include "gnx/plugin.h"
#include "platform/loader/module_loader.h"
#include "platform/reference/host.h"

namespace {

using gnx::host::LoadedModule;

std::unique_ptr<LoadedModule> Linked() {
  return LoadedModule::FromEntryPoints(
      {&DllGetClassObject, &DllCanUnloadNow, &DllRegisterServer, &DllUnregisterServer});
}

std::vector<std::string> NamesOfKind(gnx::ref::Host& host, std::int32_t kind) {
  std::vector<std::string> names;
  for (const auto& item : host.items().items) {
    if (gnx::ref::RefKind(item->ref) == kind) names.push_back(gnx::ref::RefName(item->ref));
  }
  return names;
}

void BM_InitAll(benchmark::State& state) {
  auto module = Linked();
  for (auto _ : state) {
    gnx::ref::Host host(&module->data_model());
    host.InitAll();
    benchmark::DoNotOptimize(host.items().items.size());
  }
}
BENCHMARK(BM_InitAll);

// Completing every item of one kind, as a host does when it first shows the device.
void BM_CompleteKind(benchmark::State& state) {
  auto module = Linked();
  gnx::ref::Host host(&module->data_model());
  host.InitAll();
  auto kind = static_cast<std::int32_t>(state.range(0));
  auto names = NamesOfKind(host, kind);
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(host.Complete(kind, name));
    host.diagnostics().lines.clear();
  }
  state.counters["items"] = static_cast<double>(names.size());
}
BENCHMARK(BM_CompleteKind)->Apply([](benchmark::internal::Benchmark* b) {
  for (const gnx::ref::RecordKind& k : gnx::ref::kRecordKinds) b->Arg(k.kind);
});

// The last name of the variable catalogue: the longest way through the name dispatch.
void BM_DispatchLastVariable(benchmark::State& state) {
  auto module = Linked();
  gnx::ref::Host host(&module->data_model());
  host.InitAll();
  auto names = NamesOfKind(host, gnx::kVariableItem);
  if (names.empty()) {
    state.SkipWithError("no variables registered");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(host.Variable(names.back()));
}
BENCHMARK(BM_DispatchLastVariable);

}  // namespace
