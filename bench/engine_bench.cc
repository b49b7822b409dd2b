// One command 144 transaction on the host side, in the same run: the layout as the module
// computes it alone, then the same plus what the engine adds (reading the layout's fields,
// encoding the request, decoding the reply). The difference is the engine's own part; the
// wire work alone is measured on its own as well.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "gnx/plugin.h"
#include "platform/engine/wire.h"
#include "platform/layout/layout.h"
#include "platform/loader/module_loader.h"
#include "platform/reference/host.h"

namespace {

using gnx::host::LoadedModule;

struct Device {
  Device()
      : module(LoadedModule::FromEntryPoints(
            {&DllGetClassObject, &DllCanUnloadNow, &DllRegisterServer, &DllUnregisterServer})),
        host(&module->data_model()) {
    host.InitAll();
    host.values().Set("variable_array_index", gnx::Value(std::int16_t{152}));  // bias_damped_pressure
  }
  std::unique_ptr<LoadedModule> module;
  gnx::ref::Host host;
};

// The reply to command 144 transaction 1 for parameter 152: status, index, unit, a float.
constexpr std::array<std::uint8_t, 8> kReply = {0x00, 0x00, 0x98, 0x07, 0x3C, 0x49, 0x85, 0xF0};

// The engine's wire work on one layout: the request encoded, the reply decoded.
void EncodeAndDecode(const gnx::layout::CommandLayout& layout, const gnx::engine::ValueOf& value_of) {
  std::vector<std::uint8_t> request = gnx::engine::EncodeRequest(layout, value_of, nullptr);
  std::size_t extra = 0;
  auto received = gnx::engine::DecodeReply(layout, kReply, false, &extra);
  benchmark::DoNotOptimize(request.data());
  benchmark::DoNotOptimize(received.data());
}

void BM_Command144_ModuleLayoutAlone(benchmark::State& state) {
  Device d;
  for (auto _ : state) benchmark::DoNotOptimize(d.host.Command("read_unit_parameter"));
}
BENCHMARK(BM_Command144_ModuleLayoutAlone);

// The same after every reply of a session: a value has changed, so nothing the host built
// from the values before is handed out again.
void BM_Command144_ModuleLayoutAfterARead(benchmark::State& state) {
  Device d;
  const auto at = std::chrono::system_clock::now();
  std::int32_t count = 0;
  for (auto _ : state) {
    d.host.values().SetRead("sensor_serial_number", gnx::Value(++count), at);
    benchmark::DoNotOptimize(d.host.Command("read_unit_parameter"));
  }
}
BENCHMARK(BM_Command144_ModuleLayoutAfterARead);

void BM_Command144_LayoutEncodeDecode(benchmark::State& state) {
  Device d;
  gnx::layout::LayoutReader layouts(d.host);
  layouts.Read(144, 1);  // command numbers and variable types learnt once, as in a session
  auto& values = d.host.values();
  gnx::engine::ValueOf value_of = [&](const std::string& name) { return values.Get(name); };
  for (auto _ : state) {
    EncodeAndDecode(layouts.Read(144, 1), value_of);
  }
}
BENCHMARK(BM_Command144_LayoutEncodeDecode);

// The engine's whole part on a command the module computed before: reading the layout's
// fields, encoding the request, decoding the reply.
void BM_Command144_EngineAlone(benchmark::State& state) {
  Device d;
  gnx::layout::LayoutReader layouts(d.host);
  layouts.Read(144, 1);  // command numbers and variable types learnt once, as in a session
  const auto def = d.host.Command("read_unit_parameter");
  auto& values = d.host.values();
  gnx::engine::ValueOf value_of = [&](const std::string& name) { return values.Get(name); };
  for (auto _ : state) EncodeAndDecode(layouts.ReadComputed(def, "read_unit_parameter", 1), value_of);
}
BENCHMARK(BM_Command144_EngineAlone);

// The wire work alone on a layout read before: encoding the request, decoding the reply.
void BM_Command144_EncodeDecodeAlone(benchmark::State& state) {
  Device d;
  gnx::layout::LayoutReader layouts(d.host);
  const gnx::layout::CommandLayout layout = layouts.Read(144, 1);
  auto& values = d.host.values();
  gnx::engine::ValueOf value_of = [&](const std::string& name) { return values.Get(name); };
  for (auto _ : state) {
    EncodeAndDecode(layout, value_of);
  }
}
BENCHMARK(BM_Command144_EncodeDecodeAlone);

}  // namespace
