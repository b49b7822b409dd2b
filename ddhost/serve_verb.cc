#include "ddhost/serve_verb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <sstream>

#include "ddhost/interrupt.h"
#include "ddhost/sim_scheme.h"
#include "platform/dataset/offline.h"
#include "platform/text/multilang.h"
#include "web/device_hub.h"
#include "web/dialogs.h"
#include "web/events.h"
#include "web/method_runs.h"
#include "web/server.h"

namespace gnx::ddhost {
namespace {

// How long the end waits for a running method and its abort methods.
constexpr std::chrono::seconds kMethodEnd{10};

// --listen and --tls as the server takes them; a usage error when they cannot go together.
web::ServerOptions ServerOptionsOf(const Options& options, const ServeOptions& o) {
  const std::optional<web::ListenAddress> at = web::ParseListen(o.listen);
  if (!at) throw UsageError("--listen '" + o.listen + "' is no address to listen on: ADDR:PORT or [IPv6]:PORT");
  if (!web::IsLoopbackAddress(at->host) && o.tls.empty()) {
    throw UsageError("--listen " + o.listen +
                     " is reachable from other machines: serving it needs --tls CERT KEY (or listen on 127.0.0.1)");
  }
  web::ServerOptions so;
  so.listen = o.listen;
  if (!o.tls.empty()) {
    so.tls_cert = o.tls.at(0);
    so.tls_key = o.tls.at(1);
  }
  // The page's languages are the module's; an environment that asks for another gets English.
  so.language = Language(options);
  if (!text::IsLanguage(so.language)) so.language = "en";
  return so;
}

int Serve(const Options& options, ServeOptions& o, std::ostream& out, std::ostream& err) {
  web::ServerOptions server_options = ServerOptionsOf(options, o);
  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  host.InitAll();
  web::EventHub events;
  web::Dialogs dialogs(events);
  // Notes for people wait until the address is out: the first line names where to go.
  std::ostringstream notes;
  // Ctrl-C stops the opening; once the device answered, the end goes through the server's
  // stop, so the abort methods of a running method still reach the device.
  // Afterwards the session's waits end when the run going (a write's action among them) is aborted.
  std::atomic<bool> opening{true};
  const hart::AbortCheck run_aborted = dialogs.AbortCheck();
  DeviceLink link;
  try {
    link = OpenDevice(
        options, o.device, host,
        {.ui = &dialogs,
         .aborted = [&opening, run_aborted] { return (opening && InterruptGuard::Requested()) || run_aborted(); },
         .history_warnings = &err},
        notes);
  } catch (...) {
    err << notes.str();
    throw;
  }
  opening = false;
  web::DeviceHub hub(host, *link.session, events,
                     {.address = link.address,
                      .simulator = link.uri.scheme == kSimScheme.scheme(),
                      .language = server_options.language,
                      .mismatch = link.mismatch,
                      .facts = dataset::ReadModuleFacts(module->kernel_information()),
                      .another_host =
                          [&module] {
                            auto another = std::make_unique<ref::Host>(&module->data_model());
                            another->InitAll();
                            return another;
                          },
                      .dialogs = &dialogs});
  web::MethodRuns runs(hub, dialogs);
  std::vector<web::Route> routes = hub.Routes();
  for (web::Route& r : runs.Routes()) routes.push_back(std::move(r));
  web::Server server(std::move(server_options), std::move(routes), events);
  server.Start();
  out << "ddhost serve: " << server.Url() << std::endl;
  err << notes.str() << "ddhost serve: serving " << link.address << "; Ctrl-C ends\n" << std::flush;
  hub.Start();
  while (!InterruptGuard::WaitFor(std::chrono::minutes(1))) {
  }
  server.Stop();
  runs.AbortAndWait(kMethodEnd);
  hub.Stop();
  events.Stop();
  return kExitOk;
}

}  // namespace

void ServeVerb::Add(CLI::App& app) {
  serve_ = app.add_subcommand("serve", "serve the device's web view to a browser until Ctrl-C");
  AddDeviceOptions(serve_, o_.device);
  serve_->add_option("--listen", o_.listen,
                     "ADDR:PORT to listen on (default 127.0.0.1:0: this machine only, a free port); any other "
                     "machine's reach needs --tls");
  serve_->add_option("--tls", o_.tls, "serve HTTPS: --tls CERT KEY, the certificate and its key (PEM files)")
      ->expected(2)
      ->type_name("FILE");
}

std::optional<int> ServeVerb::Dispatch(const Options& options, std::ostream& out, std::ostream& err) {
  if (!serve_ || !*serve_) return std::nullopt;
  InterruptGuard interrupt;  // Ctrl-C, SIGTERM: the server ends
  return RunDeviceVerb(o_.device, err, kExitFailure, [&] { return Serve(options, o_, out, err); });
}

}  // namespace gnx::ddhost
