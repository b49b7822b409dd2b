#include "ddhost/fleet_verbs.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "ddhost/failure.h"
#include "ddhost/interrupt.h"
#include "ddhost/output.h"
#include "fleet/drift.h"
#include "fleet/inventory.h"
#include "fleet/model.h"
#include "fleet/mqtt.h"
#include "fleet/poller.h"
#include "gnx/error.h"
#include "platform/dataset/atomic_write.h"
#include "platform/documents/documents.h"
#include "platform/history/history.h"

namespace gnx::ddhost {
namespace {

constexpr int kDrifted = kExitFailure;     // drift: a device differs from its approved data set
constexpr int kDriftTrouble = kExitUsage;  // drift: a device could not be compared (wins over kDrifted)

std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

// The inventory's devices, this poller's share of them: a wrong inventory is a usage error.
std::vector<fleet::InventoryDevice> Devices(const FleetOptions& o) {
  try {
    fleet::Inventory inventory = fleet::ReadInventory(o.inventory);
    if (o.shard.empty()) return inventory.devices;
    return fleet::Shard(inventory.devices, fleet::ParseShard(o.shard));
  } catch (const gnx::Error& e) {
    throw UsageError(e.description());
  }
}

// The poller's MQTT name: its topics and its last will. The host name, and the share.
std::string ClientId(const FleetOptions& o) {
  if (!o.client_id.empty()) return o.client_id;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string id = std::string("ddhost-fleet-") + (host[0] ? host : "host");
  if (!o.shard.empty()) id += "-" + o.shard.substr(0, o.shard.find('/')) + "of" + o.shard.substr(o.shard.find('/') + 1);
  return id;
}

// Where the poller's changes come from: the history store, when one is given. A store that
// does not answer is said once per round and the changes come at the next.
fleet::PollSinks Sinks(fleet::Publisher* publisher, history::Store* store, std::ostream& err) {
  fleet::PollSinks sinks;
  if (publisher) {
    sinks.publish = [publisher](const std::string& topic, const std::string& payload, bool retained) {
      publisher->Publish(topic, payload, retained);
    };
  }
  if (store) {
    sinks.changes = [store, &err](std::chrono::system_clock::time_point since) {
      try {
        return store->Find({.since = since});
      } catch (const std::exception& e) {
        err << "ddhost: history " << store->Describe() << ": " << MessageOf(e) << "\n";
        return std::vector<history::Change>{};
      }
    };
  }
  return sinks;
}

void PrintRound(const fleet::RoundReport& report, bool json, std::ostream& out) {
  if (json) {
    WriteJson(out, Json::parse(report.Json()), JsonForm::kLine);
    return;
  }
  out << report.Line() << "\n";
  for (const auto& error : report.errors) out << "  " << error << "\n";
  out.flush();
}

// The broker's address with what it takes to be let in: a user (its password from
// GNX_MQTT_PASSWORD, so that it shows in no process list) and the files of TLS.
fleet::MqttOptions MqttOptionsOf(const FleetOptions& o, const std::string& client_id) {
  const char* password = std::getenv("GNX_MQTT_PASSWORD");
  return {.url = o.mqtt,
          .client_id = client_id,
          .username = o.mqtt_user,
          .password = password != nullptr ? password : "",
          .ca_file = o.mqtt_ca,
          .cert_file = o.mqtt_cert,
          .key_file = o.mqtt_key};
}

int Poll(const Options& options, const FleetOptions& o, std::ostream& out, std::ostream& err) {
  if (o.interval_s <= 0 || o.concurrency < 1 || o.timeout_s <= 0) {
    throw UsageError("--interval, --timeout and --concurrency must be above 0");
  }
  std::vector<fleet::InventoryDevice> devices = Devices(o);
  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  host.InitAll();
  fleet::Model model(host, Language(options));
  std::unique_ptr<fleet::Publisher> publisher;
  const std::string name = ClientId(o);
  if (!o.mqtt.empty()) publisher = std::make_unique<fleet::Publisher>(MqttOptionsOf(o, name));
  // The changes ddhost records go out as events: from the store --history names, else from the
  // user's own, which a poller without one goes on without.
  std::unique_ptr<history::Store> store;
  try {
    store = history::OpenStore(options.history_url.empty() ? history::DefaultStoreUrl() : options.history_url);
  } catch (const Error& e) {
    if (!options.history_url.empty()) throw;
    err << "ddhost: warning: no change events: " << MessageOf(e) << "\n";
  }
  const auto interval = Milliseconds(o.interval_s);
  fleet::Poller poller(model, std::move(devices),
                       {.name = name,
                        .concurrency = o.concurrency,
                        .timeout = Milliseconds(o.timeout_s),
                        .interval = interval,
                        .state_every = o.state_every},
                       Sinks(publisher.get(), store.get(), err));
  auto next = std::chrono::steady_clock::now();
  for (int round = 1; o.count == 0 || round <= o.count; ++round) {
    if (InterruptGuard::Requested()) break;
    fleet::RoundReport report = poller.Round([] { return InterruptGuard::Requested(); });
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    if (now > next) {
      // Not stacked: the next round starts at the next tick still ahead.
      report.late = true;
      next += ((now - next) / interval + 1) * interval;
    }
    PrintRound(report, o.json, out);
    if (o.count != 0 && round == o.count) break;
    if (InterruptGuard::WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(next - now))) break;
  }
  if (publisher) publisher->Close();
  return kExitOk;
}

int Drift(const Options& options, const FleetOptions& o, std::ostream& out) {
  std::vector<fleet::InventoryDevice> devices = Devices(o);
  auto module = LoadModule(options);
  std::mutex hosts;
  const fleet::HostFactory new_host = [&] {
    const std::lock_guard lock(hosts);
    auto host = std::make_unique<ref::Host>(&module->data_model());
    host->InitAll();
    return host;
  };
  const fleet::DriftReport report =
      fleet::CheckDrift(devices, new_host, dataset::ReadModuleFacts(module->kernel_information()),
                        {.concurrency = o.concurrency,
                         .golden = o.golden,
                         .language = Language(options),
                         .timeout = Milliseconds(o.timeout_s),
                         .aborted = [] { return InterruptGuard::Requested(); }});
  if (!o.html.empty()) {
    dataset::WriteFileAtomically(o.html,
                                 fleet::DriftHtml(report, documents::TimeText(std::chrono::system_clock::now())));
  }
  if (o.json) {
    WriteJson(out, fleet::DriftDocument(report));
  } else {
    out << fleet::DriftText(report);
  }
  if (report.failed > 0) return kDriftTrouble;
  return report.drifted > 0 ? kDrifted : kExitOk;
}

}  // namespace

void FleetVerbs::Add(CLI::App& app) {
  fleet_ = app.add_subcommand("fleet", "many devices at once, listed in an inventory file");
  fleet_->require_subcommand(1);
  poll_ = fleet_->add_subcommand("poll", "poll every device of the inventory round after round");
  drift_ = fleet_->add_subcommand("drift", "list the devices whose configuration differs from the approved one");
  for (CLI::App* verb : {poll_, drift_}) {
    verb->add_option("--inventory", o_.inventory, "the inventory: a JSON file listing the devices")
        ->required()
        ->type_name("FILE");
    verb->add_option("--concurrency", o_.concurrency, "transactions (poll) or uploads (drift) at once (default 8)")
        ->type_name("K");
    verb->add_option("--timeout", o_.timeout_s, "seconds one attempt of a transaction waits (default 1)")
        ->type_name("S");
    verb->add_flag("--json", o_.json, "poll: one JSON line per round; drift: one JSON document");
  }
  poll_->add_option("--interval", o_.interval_s, "seconds from one round's start to the next's (default 1)")
      ->type_name("S");
  poll_->add_option("--count", o_.count, "rounds, then end (default: until Ctrl-C or SIGTERM)")->type_name("N");
  poll_->add_option("--mqtt", o_.mqtt, "publish states and events to this broker: mqtt[s]://[USER[:PASS]@]HOST[:PORT]")
      ->type_name("URL");
  poll_->add_option("--mqtt-user", o_.mqtt_user, "the broker's user name; its password is read from GNX_MQTT_PASSWORD")
      ->type_name("USER");
  poll_->add_option("--mqtt-ca", o_.mqtt_ca, "mqtts: the certificate authority to trust (default: the system's)")
      ->type_name("FILE");
  poll_->add_option("--mqtt-cert", o_.mqtt_cert, "mqtts: a client certificate, for a broker that asks for one")
      ->type_name("FILE");
  poll_->add_option("--mqtt-key", o_.mqtt_key, "mqtts: the client certificate's key")->type_name("FILE");
  poll_->add_option("--client-id", o_.client_id, "the poller's MQTT client id (default ddhost-fleet-HOST[-IofN])")
      ->type_name("ID");
  poll_->add_option("--shard", o_.shard, "poll share I of N of the inventory (every device is in one share)")
      ->type_name("I/N");
  poll_
      ->add_option("--state-every", o_.state_every,
                   "rounds between the states of a device whose status did not change (default 10)")
      ->type_name("N");
  drift_->add_option("--golden", o_.golden, "the approved data set of the devices the inventory names none for")
      ->type_name("DATASET");
  drift_->add_option("--html", o_.html, "also write the report as a web page to FILE")->type_name("FILE");
}

std::optional<int> FleetVerbs::Dispatch(const Options& options, std::ostream& out, std::ostream& err) {
  const bool poll = poll_ && *poll_;
  const bool drift = drift_ && *drift_;
  if (!poll && !drift) return std::nullopt;
  InterruptGuard interrupts;  // Ctrl-C, SIGTERM: the round going ends, the publisher closes
  return RunVerb({.err = err, .json = o_.json, .failure_code = drift ? kDriftTrouble : kExitFailure},
                 [&] { return poll ? Poll(options, o_, out, err) : Drift(options, o_, out); });
}

}  // namespace gnx::ddhost
