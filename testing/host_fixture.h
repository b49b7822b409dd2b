// For tests that stand up a host as a user's program does: the module through its own entry
// points, a reference host around it (InitAll run), and, when a test asks, the simulated
// transmitter in process on a manual clock with a session on it.
//
//   class MyTest : public gnx::testing::HostTest {};
//   TEST_F(MyTest, ...) {
//     session().Identify();               // the device and a session with the defaults
//     StartDevice({.some_setting = ...});  // another device; the next session() is on it
//     NewHost();                           // a fresh host, as a new program run has
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gnx/plugin.h"
#include "hart/clock.h"
#include "hart/transport.h"
#include "platform/loader/module_loader.h"
#include "platform/reference/host.h"
#include "platform/session/session.h"
#include "sim/clock.h"
#include "sim/device.h"
#include "sim/in_process.h"
#include "testing/module_fixture.h"

namespace gnx::testing {

// The simulated device's time seen as the host's clock: a method's delay passes on the device
// (a device busy for a while is done once a method has waited that long), and is noted.
class DeviceTime final : public hart::Clock {
 public:
  explicit DeviceTime(sim::ManualClock& clock) : clock_(clock) {}
  Steady Now() override { return Steady{} + clock_.Now(); }
  Wall WallNow() override { return Wall{} + std::chrono::duration_cast<Wall::duration>(clock_.Now()); }
  bool Sleep(std::chrono::milliseconds duration, const hart::AbortCheck& aborted) override {
    waits_.push_back(duration);
    if (aborted && aborted()) return false;
    clock_.Advance(duration);
    return true;
  }
  const std::vector<std::chrono::milliseconds>& waits() const { return waits_; }

 private:
  sim::ManualClock& clock_;
  std::vector<std::chrono::milliseconds> waits_;
};

class HostTest : public ::testing::Test {
 protected:
  HostTest() : module_(LinkedModule()) { NewHost(); }

  // A fresh host on the module, as a new program run has; a session on the old one ends.
  ref::Host& NewHost() {
    session_.reset();
    host_ = std::make_unique<ref::Host>(&module_->data_model());
    host_->InitAll();
    return *host_;
  }

  // The simulated device with `config` on the manual clock `clock_`, on its in-process line;
  // a session on an earlier device ends.
  sim::Device& StartDevice(sim::Config config = {}) {
    session_.reset();
    sim_line_.reset();
    device_ = std::make_unique<sim::Device>(std::move(config), clock_);
    sim_line_ = std::make_unique<sim::InProcessTransport>(*device_, clock_);
    return *device_;
  }

  // What a session here has unless a test says otherwise: 100 ms for a reply, and a method's
  // delays noted on `delays_` without waiting.
  session::SessionOptions SessionDefaults() {
    session::SessionOptions o;
    o.engine.timeout = std::chrono::milliseconds(100);
    o.clock = &delays_;
    return o;
  }

  // A session on the host over `line`: the simulated device's line when null (the device
  // started when there is none). A test whose line is its own ends the session (EndSession)
  // before the line goes.
  session::Session& StartSession(session::SessionOptions options, hart::Transport* line = nullptr) {
    session_.reset();
    session_ = std::make_unique<session::Session>(*host_, line ? *line : sim_line(), std::move(options));
    return *session_;
  }
  session::Session& StartSession() { return StartSession(SessionDefaults()); }
  void EndSession() { session_.reset(); }

  // The session, started with the defaults when there is none.
  session::Session& session() { return session_ ? *session_ : StartSession(); }

  // The device's own answer to one command, beside the host's line.
  sim::Reply Ask(std::uint8_t command, const std::vector<std::uint8_t>& data = {}) {
    return device().Execute(hart::MasterRole::kPrimary, command, data);
  }

  // The trace of one action, started empty and stopped afterwards.
  template <class F>
  std::vector<std::string> Traced(F&& action) {
    return host_->trace().Capture(std::forward<F>(action));
  }

  IDDDataModel& dm() { return module_->data_model(); }
  ref::Host& host() { return *host_; }
  sim::Device& device() {
    if (!device_) StartDevice();
    return *device_;
  }
  hart::Transport& sim_line() {
    if (!device_) StartDevice();
    return *sim_line_;
  }

  std::unique_ptr<host::LoadedModule> module_;
  std::unique_ptr<ref::Host> host_;
  sim::ManualClock clock_;          // the device's time
  DeviceTime device_time_{clock_};  // the device's time as a session's clock
  hart::ManualClock delays_;        // a method's delays: no time spent, each noted
  std::unique_ptr<sim::Device> device_;
  std::unique_ptr<sim::InProcessTransport> sim_line_;
  std::unique_ptr<session::Session> session_;
};

}  // namespace gnx::testing
