/*
 * Builds the ddhost command line with CLI11, parses it and runs the one chosen command. Global
 * options and the host-only verbs are added here, and each verb group adds its own subcommands,
 * all before parsing. After parsing, one ChangeLog is made for the run, put into Options and
 * tagged with the chosen verb's name. The groups' Dispatch calls are tried in turn, the host verbs
 * come last, and the history's Finish has the last word on the exit code.
 */
#include "ddhost/cli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "ddhost/change_log.h"
#include "ddhost/commands.h"
#include "ddhost/dataset_verbs.h"
#include "ddhost/device_verbs.h"
#include "ddhost/failure.h"
#include "ddhost/fleet_verbs.h"
#include "ddhost/history_verb.h"
#include "ddhost/run.h"
#include "ddhost/serve_verb.h"
#include "platform/text/multilang.h"

namespace gnx::ddhost {

// Forwards to the stream overload with the process's standard streams; tests call that overload
// with streams of their own.
int Run(int argc, char** argv) { return Run(argc, argv, std::cout, std::cerr); }

namespace {

// The commands that need neither a device nor a data set.
struct HostVerbs {
  CLI::App* info = nullptr;
  CLI::App* dump = nullptr;
  CLI::App* reg = nullptr;
  CLI::App* unreg = nullptr;
  CLI::App* trace = nullptr;
  CLI::App* run = nullptr;
};

void AddGlobalOptions(CLI::App& app, Options& options) {
  // Exactly one command per run; giving none leads to the RequiredError handled in Parse.
  app.require_subcommand(1);
  app.fallthrough();  // --module and --lang work after the command name too
  app.footer("Exit codes:\n" + ExitCodesText());
  app.add_option("--module", options.module_path, "the module library to load (default: the one built beside ddhost)");
  std::string languages;
  // Builds e.g. "en, de, fr, it, kt", the text that both the help and the error show.
  for (std::string_view l : text::kLanguages) languages += (languages.empty() ? "" : ", ") + std::string(l);
  app.add_option("--lang", options.language, "language of texts: " + languages + " (default: from the environment)")
      ->check(CLI::Validator(
          [languages](const std::string& lang) {
            if (text::IsLanguage(lang)) return std::string();
            return "unknown language '" + lang + "' (the languages are " + languages + ")";
          },
          "LANGUAGE"));
  // Only the URL is kept here; Run replaces an empty one with the default store.
  app.add_option("--history", options.history_url,
                 "where the changes made to devices are recorded: sqlite:PATH or postgresql://... (else GNX_HISTORY, "
                 "else sqlite: in the user's data folder)");
}

// The verb as the change history names it: its command, and a method's name after "run".
std::string VerbName(const CLI::App& app, const Options& options) {
  // The commands chosen by the parse; with require_subcommand(1) there is at most one.
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) return {};
  const std::string verb = chosen.front()->get_name();
  // E.g. "run sim_current", so a method's changes carry its name; options.item holds the METHOD
  // argument.
  return verb == "run" ? verb + " " + options.item : verb;
}

HostVerbs AddHostVerbs(CLI::App& app, Options& options) {
  HostVerbs v;
  v.info = app.add_subcommand("info", "show the device's identity");
  v.info->add_option("--icons", options.icon_dir, "also write the two icons as PPM files into this folder");

  v.dump = app.add_subcommand("dump", "register every item, complete each one and print the whole model");
  v.dump->add_option("--set", options.sets, "store a current value first (NAME=VALUE)");
  v.dump->add_flag("--json", options.json, "print the stable JSON form");

  v.reg = app.add_subcommand("register", "register the module in the registry directory (GNX_REGISTRY_DIR)");
  v.unreg = app.add_subcommand("unregister", "remove the module's registry entry");

  v.trace = app.add_subcommand("trace", "print the host calls the module makes for one operation");
  v.trace->add_option("OPERATION", options.operation, "ComputeVarAttrs, ComputeCmdAttrs, InitVariables, ...")
      ->required();
  v.trace->add_option("NAME", options.item, "the item's name (Compute... operations)");
  v.trace->add_option("--set", options.sets, "store a current value first (NAME=VALUE)");

  v.run = app.add_subcommand("run", "run one method, against a script of answers and replies or in the terminal");
  // METHOD here and trace's NAME both land in options.item, which is where VerbName reads the
  // method from.
  v.run->add_option("METHOD", options.item, "the method's name")->required();
  v.run->add_option("--set", options.sets, "store a current value first (NAME=VALUE)");
  v.run->add_option("--script", options.script, "the user's answers and the device's replies, one step a line");
  v.run->add_option("--transcript", options.transcript,
                    "write the transcript (JSON lines) to this file, or with --script to standard output (-)");
  v.run->add_flag("--as-action", options.as_action,
                  "run it as an edit or read action: its assignments stay without save_values");
  return v;
}

// Parses the command line; the exit code when that already ends the run (--help, a usage error).
std::optional<int> Parse(CLI::App& app, int argc, char** argv, std::ostream& out, std::ostream& err) {
  // Each --set takes exactly one NAME=VALUE, so a positional argument after it stays one.
  for (CLI::App* sub : app.get_subcommands({})) {
    // Matched by long name in every subcommand, so every --set of every verb is covered.
    for (CLI::Option* set : sub->get_options([](const CLI::Option* o) { return o->check_lname("set"); })) {
      // Otherwise a --set could take the next word too, and "run --set a=1 METHOD" would lose
      // METHOD to it.
      set->allow_extra_args(false);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError& e) {
    // No command at all: list every subcommand's name instead of CLI11's generic message.
    if (app.get_subcommands().empty()) {  // no command at all: say which there are
      std::string verbs;
      for (const CLI::App* sub : app.get_subcommands({})) verbs += (verbs.empty() ? "" : ", ") + sub->get_name();
      err << "ddhost: a command is needed: " << verbs << "\nRun with --help for more information.\n";
      return kExitUsage;
    }
    // A missing argument inside a command, such as METHOD, gets CLI11's own message and becomes a
    // usage error.
    return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError& e) {
    // --help is no error; every other parse error is a usage error.
    return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
  }
  // Parsing went through, and the run goes on.
  return std::nullopt;
}

int RunHostVerb(const HostVerbs& v, const Options& options, std::ostream& out, std::ostream& err) {
  // RunVerb gets the error stream and the --json choice, along with the chosen host verb's body.
  return RunVerb({.err = err, .json = options.json}, [&] {
    if (*v.info) return RunInfo(options, out);
    if (*v.dump) return RunDump(options, out);
    if (*v.trace) return RunTrace(options, out);
    if (*v.reg) return RunRegister(options, true, out);
    if (*v.unreg) return RunRegister(options, false, out);
    // None of the other host verbs was chosen, so this is "run" without --device, reading answers
    // from standard input.
    return RunMethodCommand(options, std::cin, out, err);
  });
}

}  // namespace

int Run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"ddhost - a host for the device-description module of one HART pressure transmitter"};
  Options options;
  AddGlobalOptions(app, options);
  const HostVerbs host_verbs = AddHostVerbs(app, options);
  DeviceVerbs device_verbs;  // identify, scan, read, write, menu, status, watch; run --device
  device_verbs.Add(app);
  DatasetVerbs dataset_verbs;  // upload, download, diff, dataset show|set, report
  dataset_verbs.Add(app);
  ServeVerb serve_verb;  // serve: the web view
  serve_verb.Add(app);
  FleetVerbs fleet_verbs;  // fleet poll|drift: many devices, from an inventory
  fleet_verbs.Add(app);
  HistoryVerb history_verb;  // history: the changes made through ddhost
  history_verb.Add(app);
  // --help or a usage error ends the run here, before any history store is made.
  if (auto code = Parse(app, argc, argv, out, err)) return *code;
  // Made after parsing and before dispatch, so it exists for every verb and lives until Run
  // returns; per its header, it opens nothing before the first change.
  ChangeLog history(options.history_url.empty() ? history::DefaultStoreUrl() : options.history_url);
  options.history = &history;
  // Set after parsing, because the method's name comes from options.item.
  options.verb = VerbName(app, options);
  // The groups are asked in order; the first that returns a code has handled the command.
  const int code = [&] {
    if (auto code = device_verbs.Dispatch(options, std::cin, out, err)) return *code;
    if (auto code = dataset_verbs.Dispatch(options, out, err)) return *code;
    if (auto code = serve_verb.Dispatch(options, out, err)) return *code;
    if (auto code = fleet_verbs.Dispatch(options, out, err)) return *code;
    if (auto code = history_verb.Dispatch(options, out, err)) return *code;
    return RunHostVerb(host_verbs, options, out, err);
  }();
  // Finish may turn a clean code into kExitHistory when a change missed the store.
  return history.Finish(code, err);
}

}  // namespace gnx::ddhost
