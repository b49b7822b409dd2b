/*
 * Runs `ddhost serve` as a child process and checks it from outside. The fixture's tests point
 * serve at a ddsim HART-IP simulator, take the URL with its token from the first line, and drive
 * the HTTP API and a page's event stream through web clients. Each serve process is then ended
 * with SIGTERM or SIGINT and must exit 0. The usage test runs ddhost to completion and checks its
 * exit code and error text, and the loop-current test reads the device afterwards through separate
 * ddhost runs.
 */
#include "ddhost/serve_verb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "hart/status.h"
#include "testing/ddhost_runner.h"
#include "testing/ddsim_process.h"
#include "testing/web_client.h"

namespace gnx::ddhost {
namespace {

using gnx::testing::ChildProcess;
using gnx::testing::DdsimProcess;
using gnx::testing::EventReader;
using gnx::testing::ServeProcess;
using gnx::testing::WebClient;
using gnx::testing::WebJson;

// `ddhost serve` against a real simulated transmitter over HART-IP.
class ServeVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ReadyLine waits for ddsim's ready line, and HartIpAt takes HOST:PORT out of it (empty when
    // there is none), so the port the system picked for port 0 is known.
    const std::string at = DdsimProcess::HartIpAt(ddsim_.ReadyLine());
    ASSERT_FALSE(at.empty()) << "ddsim did not start";
    device_ = "hartip://" + at;
  }

  // Port 0 lets the system choose a free port; SetUp reads the real one back from the ready line.
  DdsimProcess ddsim_{{"--listen", "127.0.0.1:0"}};
  std::string device_;
};

TEST_F(ServeVerbTest, FirstLineNamesTheAddressAndTheApiAnswersWithTheToken) {
  ServeProcess serve({"serve", "--device", device_});
  ASSERT_TRUE(serve.Started()) << serve.first_line();
  EXPECT_TRUE(std::regex_match(serve.first_line(),
                               std::regex(R"(ddhost serve: http://127\.0\.0\.1:[1-9][0-9]*/\?token=[0-9a-f]{32})")))
      << serve.first_line();
  WebClient web(serve.at());
  int status = 0;
  const auto device = web.GetJson("/api/device", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(device["schema"], "ddhost-serve-device/1");
  EXPECT_EQ(device["device"], device_);
  EXPECT_EQ(device["simulator"], false);
  // Built with false as its second argument, this client gets 401, while `web` above gets 200 on
  // the same path.
  WebClient stranger(serve.at(), false);
  auto refused = stranger.Get("/api/device");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EventReader page(serve.at());
  // A non-empty stream id shows the page's event stream opened.
  EXPECT_FALSE(page.StreamId().empty());
  EXPECT_EQ(serve.EndWith(SIGTERM), 0);
}

// Ctrl-C and SIGTERM end it with 0, also with a page's event stream open.
TEST_F(ServeVerbTest, InterruptAndTerminationEndItCleanly) {
  // Each signal gets its own serve process, since the first signal ends the server.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ServeProcess serve({"serve", "--device", device_});
    ASSERT_TRUE(serve.Started()) << serve.first_line();
    EventReader page(serve.at());
    ASSERT_FALSE(page.StreamId().empty());
    EXPECT_EQ(serve.EndWith(signal), 0);
    // The stream must close within 5 s of the exit; the end of Serve stops the event hub.
    EXPECT_TRUE(page.Ended(std::chrono::seconds(5)));
  }
}

// The end of the server while a method holds the loop current fixed: the method is aborted, its
// abort method switches the simulation off, and only then does ddhost let go of the device. On
// the way, two pages over HTTP: the owner answers the dialog, another sees it and cannot.
TEST_F(ServeVerbTest, TheEndAbortsARunningMethodAndLeavesTheLoopCurrentLive) {
  const auto loop_current_fixed = [&] {
    // A separate `ddhost status` run reads the device, and only the loop-current-fixed bit of
    // deviceStatus is tested.
    const WebJson status = gnx::testing::DdhostJson(device_, {"status"});
    return (status.value("deviceStatus", 0) & hart::kLoopCurrentFixed) != 0;
  };
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ServeProcess serve({"serve", "--device", device_});
    ASSERT_TRUE(serve.Started()) << serve.first_line();
    EventReader page(serve.at());
    WebClient owner(serve.at());
    // The run started by `owner` belongs to this page's stream; `other` has no stream and may only
    // look.
    owner.SetStream(page.StreamId());
    WebClient other(serve.at());
    int status = 0;
    owner.PostJson("/api/methods/start", {{"method", "sim_current"}}, &status);
    ASSERT_EQ(status, 200);
    // The dialog shown now, once it is an entry other than `seen`.
    const auto entry_after = [&](const WebJson& seen) {
      // Polls every 20 ms for up to 20 s. On timeout it returns the last document anyway, so the
      // assertions after it print what was seen.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      WebJson doc;
      do {
        doc = other.GetJson("/api/methods/current");
        // Passing the previous dialog as `seen` skips a dialog already handled; the first call
        // passes null, which no dialog equals, so any edit dialog is taken.
        if (doc["state"] == "dialog" && doc["dialog"]["kind"] == "edit" && doc["dialog"] != seen) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } while (std::chrono::steady_clock::now() < deadline);
      return doc;
    };
    const WebJson edit = entry_after(nullptr);
    ASSERT_EQ(edit["dialog"]["variable"]["name"], "simulation_current") << edit;
    // The answer names both the run and the dialog id, so it can only apply to this dialog; 16 is
    // the value entered for simulation_current.
    const WebJson answer = {{"run", edit["run"]}, {"dialog", edit["dialog"]["id"]}, {"value", "16"}};
    other.PostJson("/api/methods/answer", answer, &status);
    EXPECT_EQ(status, 403) << "only the page that started the run answers";
    owner.PostJson("/api/methods/answer", answer, &status);
    ASSERT_EQ(status, 200);
    // A new edit dialog after the answer shows the value was taken and the method is still
    // running, holding the loop current, when the end comes.
    const WebJson next = entry_after(edit["dialog"]);
    ASSERT_EQ(next["state"], "dialog") << next;
    ASSERT_TRUE(loop_current_fixed()) << "the simulation holds the loop current";

    // Serve's end stops the server, then waits up to 10 s for the running method to be aborted and
    // its abort methods run, and only then stops the hub and lets go of the device.
    EXPECT_EQ(serve.EndWith(signal), 0);
    EXPECT_FALSE(loop_current_fixed()) << "the abort method left the loop current live";
    const WebJson sim = gnx::testing::DdhostJson(device_, {"read", "switch_sim"});
    // switch_sim reads 0 once the abort method has switched the simulation off.
    EXPECT_EQ(sim["values"][0]["value"], 0) << sim;
  }
}

// Notes for people (the embedded simulator's) come after the address, also where standard
// error and output are one.
TEST_F(ServeVerbTest, NotesComeAfterTheFirstLine) {
  // kWithOutput merges standard error into output. Serve buffers the opening notes and writes them
  // after the URL, so the first line is still the address.
  ServeProcess serve({"serve", "--device", "sim"}, ChildProcess::Errors::kWithOutput);
  ASSERT_TRUE(serve.Started()) << serve.first_line();
  WebClient web(serve.at());
  EXPECT_EQ(web.GetJson("/api/device")["simulator"], true);
  EXPECT_EQ(serve.EndWith(SIGTERM), 0);
  // Collects what the child wrote after the first line, the buffered notes among it.
  serve.child().ReadToEnd(std::chrono::seconds(5));
  EXPECT_NE(serve.child().output().find("simulated transmitter"), std::string::npos) << serve.child().output();
}

TEST_F(ServeVerbTest, ServesHttpsWithTls) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "serve-tls";
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  // A self-signed certificate valid for one day with an unencrypted key (-nodes). The paths are
  // single-quoted for the shell.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout '" + key +
                              "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ServeProcess serve({"serve", "--device", device_, "--tls", cert, key});
  ASSERT_TRUE(serve.Started()) << serve.first_line();
  EXPECT_EQ(serve.at().scheme, "https");
  WebClient web(serve.at());
  EXPECT_EQ(web.GetJson("/api/device")["device"], device_);
  EXPECT_EQ(serve.EndWith(SIGTERM), 0);
}

TEST_F(ServeVerbTest, AnAddressInUseFailsInOneLine) {
  ServeProcess first({"serve", "--device", device_});
  ASSERT_TRUE(first.Started());
  // The second serve uses the embedded "sim" device, so its failure can come only from binding the
  // port the first one holds. Exit 1, not the usage code 2, because the address parses and is
  // loopback.
  const Output second =
      RunDdhost({"serve", "--device", "sim", "--listen", "127.0.0.1:" + std::to_string(first.at().port)});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find(std::to_string(first.at().port)), std::string::npos) << second.err;
  EXPECT_EQ(second.err.back(), '\n');
  // The first newline is the last character, so the error is exactly one line.
  EXPECT_EQ(second.err.find('\n'), second.err.size() - 1) << "one line: " << second.err;
  EXPECT_EQ(first.EndWith(SIGTERM), 0);
}

TEST(ServeVerbUsageTest, AnAddressItCannotServeIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Non-loopback addresses without --tls must name --tls. A missing port and port 99999 fail to
  // parse and name --listen. A single --tls file fails CLI11's count of two and names --tls. Each
  // exits 2 with nothing on standard output.
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0:0"}, "--tls"},    {{"--listen", "192.0.2.7:8080"}, "--tls"},
      {{"--listen", "127.0.0.1"}, "--listen"}, {{"--listen", "127.0.0.1:99999"}, "--listen"},
      {{"--tls", "only-one.pem"}, "--tls"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--device", "sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The trace names each case by its first and last argument.
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Output o = RunDdhost(args);
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace gnx::ddhost
