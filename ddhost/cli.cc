#include "ddhost/cli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "ddhost/commands.h"
#include "ddhost/dataset_verbs.h"
#include "ddhost/device_verbs.h"
#include "ddhost/run.h"
#include "platform/text/multilang.h"

namespace gnx::ddhost {

int Run(int argc, char** argv) { return Run(argc, argv, std::cout, std::cerr); }

int Run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"ddhost - a host for the device-description module of one HART pressure transmitter"};
  app.require_subcommand(1);
  app.fallthrough();  // --module and --lang work after the command name too
  Options options;
  app.add_option("--module", options.module_path, "the module library to load (default: the one built beside ddhost)");
  std::string languages;
  for (std::string_view l : text::kLanguages) languages += (languages.empty() ? "" : ", ") + std::string(l);
  app.add_option("--lang", options.language, "language of texts: " + languages + " (default: from the environment)")
      ->check(CLI::Validator(
          [languages](const std::string& lang) {
            for (std::string_view l : text::kLanguages) {
              if (lang == l) return std::string();
            }
            return "unknown language '" + lang + "' (the languages are " + languages + ")";
          },
          "LANGUAGE"));

  auto* info = app.add_subcommand("info", "show the device's identity");
  info->add_option("--icons", options.icon_dir, "also write the two icons as PPM files into this folder");

  auto* dump = app.add_subcommand("dump", "register every item, complete each one and print the whole model");
  dump->add_option("--set", options.sets, "store a current value first (NAME=VALUE)");
  dump->add_flag("--json", options.json, "print the stable JSON form");

  auto* reg = app.add_subcommand("register", "register the module in the registry directory (GNX_REGISTRY_DIR)");
  auto* unreg = app.add_subcommand("unregister", "remove the module's registry entry");

  auto* trace = app.add_subcommand("trace", "print the host calls the module makes for one operation");
  trace->add_option("OPERATION", options.operation, "ComputeVarAttrs, ComputeCmdAttrs, InitVariables, ...")->required();
  trace->add_option("NAME", options.item, "the item's name (Compute... operations)");
  trace->add_option("--set", options.sets, "store a current value first (NAME=VALUE)");

  auto* run = app.add_subcommand("run", "run one method, against a script of answers and replies or in the terminal");
  run->add_option("METHOD", options.item, "the method's name")->required();
  run->add_option("--set", options.sets, "store a current value first (NAME=VALUE)");
  run->add_option("--script", options.script, "the user's answers and the device's replies, one step a line");
  run->add_option("--transcript", options.transcript, "write the transcript (JSON lines) to this file");
  run->add_flag("--as-action", options.as_action,
                "run it as an edit or read action: its assignments stay without save_values");

  DeviceVerbs device_verbs;  // identify, scan, read, write, menu, status, watch; run --device
  device_verbs.Add(app);
  DatasetVerbs dataset_verbs;  // upload, download, diff, dataset show|set, report
  dataset_verbs.Add(app);

  // Each --set takes exactly one NAME=VALUE, so a positional argument after it stays one.
  for (CLI::App* sub : app.get_subcommands({})) {
    for (CLI::Option* set : sub->get_options([](const CLI::Option* o) { return o->check_lname("set"); })) {
      set->allow_extra_args(false);
    }
  }
  std::string verbs;
  for (const CLI::App* sub : app.get_subcommands({})) verbs += (verbs.empty() ? "" : ", ") + sub->get_name();
  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError& e) {
    if (app.get_subcommands().empty()) {  // no command at all: say which there are
      err << "ddhost: a command is needed: " << verbs << "\nRun with --help for more information.\n";
      return 2;
    }
    return app.exit(e, out, err) == 0 ? 0 : 2;
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : 2;  // --help is no error; every other parse error is a usage error
  }
  if (auto code = device_verbs.Dispatch(options, std::cin, out, err)) return *code;
  if (auto code = dataset_verbs.Dispatch(options, out, err)) return *code;
  try {
    if (*info) return RunInfo(options, out);
    if (*dump) return RunDump(options, out);
    if (*trace) return RunTrace(options, out);
    if (*reg) return RunRegister(options, true, out);
    if (*unreg) return RunRegister(options, false, out);
    if (*run) return RunMethodCommand(options, std::cin, out, err);
  } catch (const std::exception& e) {
    err << "ddhost: " << e.what() << "\n";
    return 1;
  }
  return 2;
}

}  // namespace gnx::ddhost
