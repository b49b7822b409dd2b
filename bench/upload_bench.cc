// A full upload of the upload list, as `ddhost upload` makes it once connected: over the
// embedded device and over HART-IP on loopback (TCP) against the simulated transmitter
// served in this process. The baseline sends the very request frames of one upload over
// the same HART-IP connection with no host work at all: the difference is the host's share.
// Goal: the whole upload over loopback HART-IP within 20 ms.
//
// A session learns its read plans once, at its first upload; BM_Upload_FirstOfASession
// shows that first upload with the plans learnt (and the module's items registered) on top.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "gnx/plugin.h"
#include "platform/dataset/transfer.h"
#include "platform/loader/module_loader.h"
#include "platform/reference/host.h"
#include "sim/clock.h"
#include "sim/device.h"
#include "sim/in_process.h"
#include "transport/hartip_client.h"
#include "transport/hartip_server.h"

namespace {

using gnx::dataset::ModuleFacts;
using gnx::dataset::UploadResult;

std::unique_ptr<gnx::host::LoadedModule> Module() {
  return gnx::host::LoadedModule::FromEntryPoints(
      {&DllGetClassObject, &DllCanUnloadNow, &DllRegisterServer, &DllUnregisterServer});
}

// Notes the request frames an upload sends.
class Recorder final : public hart::Transport {
 public:
  explicit Recorder(hart::Transport& inner) : inner_(inner) {}
  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override {
    if (recording) frames.emplace_back(request.begin(), request.end());
    return inner_.Transfer(request, timeout, aborted);
  }
  std::string Describe() const override { return inner_.Describe(); }
  bool recording = false;
  std::vector<std::vector<std::uint8_t>> frames;

 private:
  hart::Transport& inner_;
};

// The simulated transmitter served over HART-IP on a port the system chose, and a client.
struct HartIpDevice {
  HartIpDevice()
      : device(sim::Config{}, clock),
        server({.port = 0, .max_sessions = 4},
               [this](std::span<const std::uint8_t> request) { return device.HandleFrame(request); }),
        client({.port = server.port()}) {
    try {
      client.Connect();
      connected = true;
    } catch (const transport::Error& e) {
      error = e.what();
    }
  }
  sim::SteadyClock clock;
  sim::Device device;
  transport::hartip::Server server;
  transport::hartip::Client client;
  bool connected = false;
  std::string error;
};

// One host and session on a transport; the values are forgotten before every upload so each
// one reads the whole list.
struct Uploader {
  explicit Uploader(hart::Transport& transport)
      : module(Module()), facts(gnx::dataset::ReadModuleFacts(module->kernel_information())) {
    host = std::make_unique<gnx::ref::Host>(&module->data_model());
    host->InitAll();
    session = std::make_unique<gnx::session::Session>(*host, transport, gnx::session::SessionOptions{});
  }
  void Forget() {
    std::vector<std::string> names;
    for (const auto& [name, value] : host->values().all()) names.push_back(name);
    for (const auto& name : names) host->values().Erase(name);
    session->engine().Forget();
  }
  UploadResult Upload() { return gnx::dataset::Upload(*session, facts, {.from = "bench"}); }

  std::unique_ptr<gnx::host::LoadedModule> module;
  ModuleFacts facts;
  std::unique_ptr<gnx::ref::Host> host;
  std::unique_ptr<gnx::session::Session> session;
};

void Run(benchmark::State& state, Uploader& up) {
  up.Upload();  // the plans, learnt once per session
  int transactions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    up.Forget();
    state.ResumeTiming();
    UploadResult r = up.Upload();
    transactions = r.transactions;
    benchmark::DoNotOptimize(r.dataset.values.size());
  }
  state.counters["transactions"] = transactions;
}

void BM_Upload_InProcess(benchmark::State& state) {
  sim::InProcessTransport device(sim::Config{});
  Uploader up(device);
  Run(state, up);
}
BENCHMARK(BM_Upload_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload_HartIpLoopback(benchmark::State& state) {
  HartIpDevice d;
  if (!d.connected) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  Uploader up(d.client);
  Run(state, up);
}
BENCHMARK(BM_Upload_HartIpLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same frames, the same connection, no host.
void BM_Upload_FramesAloneHartIpLoopback(benchmark::State& state) {
  HartIpDevice d;
  if (!d.connected) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  Recorder recorder(d.client);
  Uploader up(recorder);
  up.Upload();
  up.Forget();
  recorder.recording = true;
  up.Upload();
  for (auto _ : state) {
    for (const auto& frame : recorder.frames) {
      auto r = d.client.Transfer(frame, std::chrono::seconds(2), {});
      if (r.status != hart::TransferStatus::kReply) state.SkipWithError("no reply");
      benchmark::DoNotOptimize(r.frame.data());
    }
  }
  state.counters["transactions"] = static_cast<double>(recorder.frames.size());
}
BENCHMARK(BM_Upload_FramesAloneHartIpLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload_FirstOfASession(benchmark::State& state) {
  sim::InProcessTransport device(sim::Config{});
  for (auto _ : state) {
    Uploader up(device);
    benchmark::DoNotOptimize(up.Upload().dataset.values.size());
  }
}
BENCHMARK(BM_Upload_FirstOfASession)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
